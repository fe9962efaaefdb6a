// The request object of TW_REQUEST_TYPE_GET_CONTACT_OWNER: the owner of a
// room, asked of the portal by the owner's entity identifier and answered
// with the owner's directory entry.
#ifndef SOURCE_TWREQUESTRESPONSEGETCONTACTOWNER_H
#define SOURCE_TWREQUESTRESPONSEGETCONTACTOWNER_H

#include <stdint.h>

#include <QString>

#include "source/Contacts/TWContact.h"
#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseGetContactOwner : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetContactOwner();
    ~TWRequestResponseGetContactOwner() override;

    QString ownerEntityId;
    // Filled by the answer.
    TWContact owner;
};

#endif
