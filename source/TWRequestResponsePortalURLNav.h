// The request object of TW_REQUEST_TYPE_PORTAL_URL_NAV: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPORTALURLNAV_H
#define SOURCE_TWREQUESTRESPONSEPORTALURLNAV_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponsePortalURLNav : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePortalURLNav();
    ~TWRequestResponsePortalURLNav() override;
};

#endif
