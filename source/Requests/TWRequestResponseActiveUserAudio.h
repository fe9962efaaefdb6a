// The request object of TW_REQUEST_TYPE_ACTIVE_USER_AUDIO: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEACTIVEUSERAUDIO_H
#define SOURCE_TWREQUESTRESPONSEACTIVEUSERAUDIO_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseActiveUserAudio : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseActiveUserAudio();
    ~TWRequestResponseActiveUserAudio() override;
};

#endif
