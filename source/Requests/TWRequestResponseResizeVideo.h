// The request object of TW_REQUEST_TYPE_RESIZE_VIDEO: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSERESIZEVIDEO_H
#define SOURCE_TWREQUESTRESPONSERESIZEVIDEO_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseResizeVideo : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseResizeVideo(int width = 0, int height = 0);
    ~TWRequestResponseResizeVideo() override;

    int width;
    int height;
};

#endif
