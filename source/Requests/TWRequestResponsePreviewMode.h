// The request object of TW_REQUEST_TYPE_SET_PREVIEW_MODE: the self-view
// preview mode set (0, 1 or 2), and the library's mode as the windows' (the
// bridge's answer after a change).
#ifndef SOURCE_TWREQUESTRESPONSEPREVIEWMODE_H
#define SOURCE_TWREQUESTRESPONSEPREVIEWMODE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponsePreviewMode : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePreviewMode();
    ~TWRequestResponsePreviewMode() override;

    int32_t mode = 0;
    // 1 a window asks to set the mode; 0 the bridge reports the current one.
    int32_t setRequest = 1;
};

#endif
