// The request object of TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER: the portal's
// login and welcome banner texts, attached to the login request it answers.
#ifndef SOURCE_TWREQUESTRESPONSELOGINWELCOMEBANNER_H
#define SOURCE_TWREQUESTRESPONSELOGINWELCOMEBANNER_H

#include <stdint.h>

#include <QString>

#include "source/TWRequestResponse.h"

struct TWKCSoapLoginBanner_;

class TWRequestResponseLoginWelcomeBanner : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseLoginWelcomeBanner();
    // From the library's banner record (texts as UTF-8).
    explicit TWRequestResponseLoginWelcomeBanner(const TWKCSoapLoginBanner_ &record);
    ~TWRequestResponseLoginWelcomeBanner() override;

    QString loginBanner;
    QString welcomeBanner;
    uint32_t result = 0;
};

#endif
