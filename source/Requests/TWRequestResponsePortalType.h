// The request object of TW_REQUEST_TYPE_PORTAL_LOGIN_TYPE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPORTALTYPE_H
#define SOURCE_TWREQUESTRESPONSEPORTALTYPE_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponsePortalType : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePortalType();
    ~TWRequestResponsePortalType() override;

    QString portalAddress;
    QString loginUrl;
    int32_t portalType = 1;
};

#endif
