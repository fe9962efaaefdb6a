// The request object of TW_REQUEST_TYPE_JOIN_LINK_AS_USER: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEJOINLINKASUSER_H
#define SOURCE_TWREQUESTRESPONSEJOINLINKASUSER_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseJoinLinkAsUser : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseJoinLinkAsUser();
    ~TWRequestResponseJoinLinkAsUser() override;
};

#endif
