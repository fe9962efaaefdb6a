// The request object of TW_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE: a first form, whose fields grow with its
// handler.
#ifndef SOURCE_TWREQUESTRESPONSEBACKENDCONNECTIVITYSTATUSCHANGE_H
#define SOURCE_TWREQUESTRESPONSEBACKENDCONNECTIVITYSTATUSCHANGE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseBackendConnectivityStatusChange : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseBackendConnectivityStatusChange();
    ~TWRequestResponseBackendConnectivityStatusChange() override;

    // 0 lost, 1 reconnecting, 2 re-established; -1 a status the library did not name.
    int32_t connectivityStatus = -1;
};

#endif
