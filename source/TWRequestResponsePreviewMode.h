// The request object of TW_REQUEST_TYPE_SET_PREVIEW_MODE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPREVIEWMODE_H
#define SOURCE_TWREQUESTRESPONSEPREVIEWMODE_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponsePreviewMode : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePreviewMode();
    ~TWRequestResponsePreviewMode() override;
};

#endif
