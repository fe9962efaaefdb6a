// The last sign-in remembered between runs: whether the library holds a
// valid token, the last user and portal in the UI settings, and the password
// in the session's Secret Service (never in the settings file). Without a
// Secret Service the password is not kept and the user types it again. A
// password that an earlier version left in the settings file ("LastPassword")
// is moved to the Secret Service when it can be, and deleted either way.
#ifndef SOURCE_TWSAVEDCREDENTIALS_H
#define SOURCE_TWSAVEDCREDENTIALS_H

#include <QString>

struct TWSavedCredentials {
    bool validToken = false;
    QString user;
    QString password;
    QString portal;
};

// Writes "IsValidToken"; unless tokenOnly also "LastUser", "LastPortal" and
// the password (an empty one removes the stored secret).
void UpdateLastUserInfo(bool validToken, const QString &user, const QString &password, const QString &portal,
                        bool tokenOnly);
// Reads what UpdateLastUserInfo wrote (the password from the Secret Service).
TWSavedCredentials TWSavedCredentialsRead();
// True when a Secret Service answers on the session bus.
bool TWSavedCredentialsHaveSecretService();

#endif
