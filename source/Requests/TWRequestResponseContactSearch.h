// The request object of TW_REQUEST_TYPE_SEARCH_CONTACT (on TWRequestResponseBuddyList): a first form, whose fields grow
// with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECONTACTSEARCH_H
#define SOURCE_TWREQUESTRESPONSECONTACTSEARCH_H

#include <stdint.h>

#include "source/Requests/TWRequestResponseBuddyList.h"

class TWRequestResponseContactSearch : public TWRequestResponseBuddyList {
    Q_OBJECT

  public:
    TWRequestResponseContactSearch();
    ~TWRequestResponseContactSearch() override;

    // The call window asked (its invitation search), not the contacts window.
    bool fromCallWindow = false;
};

#endif
