// Placeholder of the sound-playback request until the sound service brings
// its own (command, resource name and the loaded sound's handle).
#ifndef SOURCE_TWREQUESTRESPONSEPLAYSOUND_H
#define SOURCE_TWREQUESTRESPONSEPLAYSOUND_H

#include "source/TWRequestResponse.h"

class TWRequestResponsePlaySound : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePlaySound();
    ~TWRequestResponsePlaySound() override;
};

#endif
