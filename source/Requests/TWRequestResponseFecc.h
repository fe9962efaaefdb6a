// The request object of TW_REQUEST_TYPE_FECC: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEFECC_H
#define SOURCE_TWREQUESTRESPONSEFECC_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseFecc : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseFecc();
    ~TWRequestResponseFecc() override;

    int32_t listMode = 2;  // 0: the list changed, fetch it
    int32_t value = 0;
};

#endif
