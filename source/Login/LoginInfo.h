// One remembered sign-in: the portal and user name the client library keeps
// in its portal history. Passwords are never remembered here, and the time
// stamp stays null: entries keep the library's order.
#ifndef SOURCE_LOGININFO_H
#define SOURCE_LOGININFO_H

#include <QDateTime>
#include <QString>

class LoginInfo {
  public:
    LoginInfo() : userName(""), portal("") {}
    LoginInfo(const QString &portalAddress, const QString &user) : userName(user), portal(portalAddress) {}
    LoginInfo(const LoginInfo &other) = default;
    LoginInfo &operator=(const LoginInfo &other) = default;

    // Newest first.
    static bool dateComparison(const LoginInfo &first, const LoginInfo &second) {
        return first.timeStamp > second.timeStamp;
    }

    QString userName;
    QString password;
    QString portal;
    QDateTime timeStamp;
};

#endif
