// The request object of TW_REQUEST_TYPE_ADD_REMOVE_FAVORITES: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEADDREMOVEFROMFAVORITES_H
#define SOURCE_TWREQUESTRESPONSEADDREMOVEFROMFAVORITES_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseAddRemoveFromFavorites : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseAddRemoveFromFavorites();
    ~TWRequestResponseAddRemoveFromFavorites() override;
};

#endif
