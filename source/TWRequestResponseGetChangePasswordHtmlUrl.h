// The request object of TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETCHANGEPASSWORDHTMLURL_H
#define SOURCE_TWREQUESTRESPONSEGETCHANGEPASSWORDHTMLURL_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseGetChangePasswordHtmlUrl : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetChangePasswordHtmlUrl();
    ~TWRequestResponseGetChangePasswordHtmlUrl() override;
};

#endif
