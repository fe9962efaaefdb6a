// The request object of TW_REQUEST_TYPE_PORTAL_HISTORY: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPORTALHISTORY_H
#define SOURCE_TWREQUESTRESPONSEPORTALHISTORY_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponsePortalHistory : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePortalHistory();
    ~TWRequestResponsePortalHistory() override;
};

#endif
