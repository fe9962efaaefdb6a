// The request object of TW_REQUEST_TYPE_SET_VOLUME_OR_MUTE: a volume or mute
// change asked by the call window, or a mute state the library reports.
#ifndef SOURCE_TWREQUESTRESPONSESETVOLUMEORMUTE_H
#define SOURCE_TWREQUESTRESPONSESETVOLUMEORMUTE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseSetVolumeOrMute : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseSetVolumeOrMute();
    ~TWRequestResponseSetVolumeOrMute() override;

    // 1 speaker volume, 2 microphone volume, 3 speaker mute, 4 microphone
    // mute, 5 camera mute; reported only: 6 microphone and 7 camera muted by
    // the server; 8 restart the speaker device manager.
    int32_t action = 0;
    // The volume, or 1 muted and 0 not.
    int32_t value = -1;
};

#endif
