// The request object of TW_REQUEST_TYPE_LOGIN_WELCOME_BANNER: the portal's
// login and welcome banner texts, attached to the login request it answers.
#ifndef SOURCE_TWREQUESTRESPONSELOGINWELCOMEBANNER_H
#define SOURCE_TWREQUESTRESPONSELOGINWELCOMEBANNER_H

#include <stdint.h>

#include <QSharedPointer>
#include <QString>
#include <QVector>

#include "source/Login/TWLoginHistoryEvent.h"

#include "source/Requests/TWRequestResponse.h"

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
    // The library's banner record carries neither: empty until it does.
    QString passwordExpiryDate;
    // The account's recent sign-in attempts, in the portal's order.
    QVector<QSharedPointer<TWLoginHistoryEvent>> history;
    uint32_t result = 0;
};

#endif
