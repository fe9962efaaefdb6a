// The request object of TW_REQUEST_TYPE_PORTAL_INFO: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPORTALINFO_H
#define SOURCE_TWREQUESTRESPONSEPORTALINFO_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponsePortalInfo : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePortalInfo();
    ~TWRequestResponsePortalInfo() override;

    QString prefix;
};

#endif
