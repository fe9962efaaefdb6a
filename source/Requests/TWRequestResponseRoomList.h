// The request object of TW_REQUEST_TYPE_SEARCH_ROOMS: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEROOMLIST_H
#define SOURCE_TWREQUESTRESPONSEROOMLIST_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseRoomList : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseRoomList();
    ~TWRequestResponseRoomList() override;
};

#endif
