#include "source/TWRequestResponseLogin.h"

TWRequestResponseLogin::TWRequestResponseLogin(const QString &userName, const QString &password, const QString &portal,
                                               bool autoLogin, bool unrequested)
    : TWRequestResponse(TW_REQUEST_TYPE_LOGIN),
      m_strUsername(userName),
      m_strPassword(password),
      m_strPortal(portal),
      m_bAutoLogin(autoLogin),
      m_bUnrequested(unrequested) {}

TWRequestResponseLogin::~TWRequestResponseLogin() = default;
