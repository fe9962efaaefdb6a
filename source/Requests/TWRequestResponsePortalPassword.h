// The request object of TW_REQUEST_TYPE_PORTAL_PASSWORD: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPORTALPASSWORD_H
#define SOURCE_TWREQUESTRESPONSEPORTALPASSWORD_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponsePortalPassword : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePortalPassword();
    ~TWRequestResponsePortalPassword() override;
};

#endif
