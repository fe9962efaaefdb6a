// The request object of given by the caller: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEBUDDYLIST_H
#define SOURCE_TWREQUESTRESPONSEBUDDYLIST_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseBuddyList : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseBuddyList(TWRequestType_ type);
    ~TWRequestResponseBuddyList() override;

    bool abandonEarlier = false;
    int32_t myContactsExpected = -1;
    int32_t myRoomsExpected = -1;
};

#endif
