// The request object of TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSESETVOLUMEORMUTE_H
#define SOURCE_TWREQUESTRESPONSESETVOLUMEORMUTE_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseSetVolumeOrMute : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseSetVolumeOrMute();
    ~TWRequestResponseSetVolumeOrMute() override;
};

#endif
