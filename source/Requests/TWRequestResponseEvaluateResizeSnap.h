// The request object of TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEEVALUATERESIZESNAP_H
#define SOURCE_TWREQUESTRESPONSEEVALUATERESIZESNAP_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseEvaluateResizeSnap : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseEvaluateResizeSnap();
    ~TWRequestResponseEvaluateResizeSnap() override;
};

#endif
