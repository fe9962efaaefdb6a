// The request object of TW_REQUEST_TYPE_WEB_PROXY: reads (operation 0) or
// sets (operation 1) the web proxy's user name and password the client
// library keeps.
#ifndef SOURCE_TWREQUESTRESPONSEWEBPROXY_H
#define SOURCE_TWREQUESTRESPONSEWEBPROXY_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseWebProxy : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseWebProxy();
    ~TWRequestResponseWebProxy() override;

    // 0 read the stored credentials, 1 set them; the sender always fills it.
    int32_t m_Operation = 0;
    QString m_UserName;
    QString m_Password;
    // For a set: kept in the client's configuration, else only until it stops.
    bool m_bRememberMe = false;
};

#endif
