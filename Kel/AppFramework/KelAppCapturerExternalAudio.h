// What externally supplied audio may be: the microphone chain keeps the voice
// decisions of at most six 10 ms sub-frames per packet, so a packet lasts
// 1 to 60 milliseconds.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTUREREXTERNALAUDIO_H
#define KEL_APPFRAMEWORK_KELAPPCAPTUREREXTERNALAUDIO_H

#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelAppCapturerMaxAudioPacketMs = 60;

// False (logged) for a packet interval of 0 or above 60 ms.
KelBool KelAppCapturerExternalAudioIntervalOk_(KelUint32 packetIntervalMs);

#endif
