// The request object of TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP: the video
// widget's proposed geometry, and in the answer the size the client library
// snapped it to.
#ifndef SOURCE_TWREQUESTRESPONSEEVALUATERESIZESNAP_H
#define SOURCE_TWREQUESTRESPONSEEVALUATERESIZESNAP_H

#include <stdint.h>

#include <QRect>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseEvaluateResizeSnap : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseEvaluateResizeSnap();
    ~TWRequestResponseEvaluateResizeSnap() override;

    // Left null by the call window: its width and height count as 0.
    QRect firstRect;
    QRect proposedRect;
    int snappedHeight = 0;
    int snappedWidth = 0;
};

#endif
