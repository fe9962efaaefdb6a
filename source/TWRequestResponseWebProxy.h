// The request object of TW_REQUEST_TYPE_WEB_PROXY: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEWEBPROXY_H
#define SOURCE_TWREQUESTRESPONSEWEBPROXY_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseWebProxy : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseWebProxy();
    ~TWRequestResponseWebProxy() override;
};

#endif
