// The request object of TW_REQUEST_TYPE_ROOM_MODERATOR_MODE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEMODERATORMODE_H
#define SOURCE_TWREQUESTRESPONSEMODERATORMODE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseModeratorMode : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseModeratorMode();
    ~TWRequestResponseModeratorMode() override;
};

#endif
