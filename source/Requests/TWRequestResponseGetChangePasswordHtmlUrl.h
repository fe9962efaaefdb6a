// The request object of TW_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETCHANGEPASSWORDHTMLURL_H
#define SOURCE_TWREQUESTRESPONSEGETCHANGEPASSWORDHTMLURL_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseGetChangePasswordHtmlUrl : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetChangePasswordHtmlUrl();
    // A copy with an identifier of its own.
    TWRequestResponseGetChangePasswordHtmlUrl(const TWRequestResponseGetChangePasswordHtmlUrl &other);
    ~TWRequestResponseGetChangePasswordHtmlUrl() override;

    int32_t command = 0;  // 0 moderator change-password page, 1 the login window's forgot-password link
    QString portalAddress;
    QString link;
};

#endif
