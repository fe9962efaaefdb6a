// The request object of TW_REQUEST_TYPE_SCREEN_SHARING_ACTION: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSESCREENSHARINGACTION_H
#define SOURCE_TWREQUESTRESPONSESCREENSHARINGACTION_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseScreenSharingAction : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseScreenSharingAction();
    ~TWRequestResponseScreenSharingAction() override;
};

#endif
