// The request object of TW_REQUEST_TYPE_FRAMEWORK_RESIZE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEFRAMEWORKRESIZE_H
#define SOURCE_TWREQUESTRESPONSEFRAMEWORKRESIZE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseFrameworkResize : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseFrameworkResize(int width = 0, int height = 0);
    ~TWRequestResponseFrameworkResize() override;

    int width;
    int height;
};

#endif
