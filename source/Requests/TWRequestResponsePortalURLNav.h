// The request object of TW_REQUEST_TYPE_PORTAL_URL_NAV: a portal page the
// bridge opens in the browser (0 meeting control, 1 account home) on a portal.
#ifndef SOURCE_TWREQUESTRESPONSEPORTALURLNAV_H
#define SOURCE_TWREQUESTRESPONSEPORTALURLNAV_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponsePortalURLNav : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePortalURLNav();
    ~TWRequestResponsePortalURLNav() override;

    int32_t page = 0;
    QString portalAddress;
};

#endif
