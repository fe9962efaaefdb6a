// The request object of TW_REQUEST_TYPE_LOGIN: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSELOGIN_H
#define SOURCE_TWREQUESTRESPONSELOGIN_H

#include <stdint.h>

#include <QString>

#include "source/TWRequestResponse.h"

class TWRequestResponseLogin : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseLogin(const QString &userName = QString(), const QString &password = QString(),
                                    const QString &portal = QString(), bool autoLogin = false,
                                    bool unrequested = false);
    ~TWRequestResponseLogin() override;

    QString m_strUsername;
    QString m_strPassword;
    QString m_strPortal;
    bool m_bAutoLogin;
    bool m_bUnrequested;
    uint32_t m_uSignInType = 3;
    bool m_bGuest = false;
    bool m_bSecure = false;
};

#endif
