// The request object of TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEJOINLINKASGUEST_H
#define SOURCE_TWREQUESTRESPONSEJOINLINKASGUEST_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseJoinLinkAsGuest : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseJoinLinkAsGuest();
    ~TWRequestResponseJoinLinkAsGuest() override;
};

#endif
