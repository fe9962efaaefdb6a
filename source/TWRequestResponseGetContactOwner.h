// The request object of TW_REQUEST_TYPE_GET_CONTACT_OWNER: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETCONTACTOWNER_H
#define SOURCE_TWREQUESTRESPONSEGETCONTACTOWNER_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseGetContactOwner : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetContactOwner();
    ~TWRequestResponseGetContactOwner() override;
};

#endif
