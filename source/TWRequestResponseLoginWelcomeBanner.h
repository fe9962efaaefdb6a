// The request object of TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSELOGINWELCOMEBANNER_H
#define SOURCE_TWREQUESTRESPONSELOGINWELCOMEBANNER_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseLoginWelcomeBanner : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseLoginWelcomeBanner();
    ~TWRequestResponseLoginWelcomeBanner() override;
};

#endif
