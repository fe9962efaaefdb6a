// The record of one running share (a window or a screen): the local source
// of type 2 ("application") the pictures go out on, the encoder the call
// engine made for it, and the size of the last picture, whose change sets
// the source's bit rate.
#ifndef KEL_APPFRAMEWORK_KELAPPCAPTURERSHAREINFO_H
#define KEL_APPFRAMEWORK_KELAPPCAPTURERSHAREINFO_H

#include <atomic>

#include "Kel/Client/KelLocalSource.h"

struct KelAppCapturer;
struct KelEncoder;

struct KelAppCapturerShareInfo {
    KelAppCapturer *capturer;
    KelLocalSource localSource;
    KelEncoder *encoder;  // under the capturer's lock
    KelUint32 lastWidth, lastHeight;  // on the capture thread
    std::atomic<KelUint32> bitRate;   // the rate last given to the source (0: none yet)
    std::atomic<bool> closed;  // the shared window went away: its pictures are ignored
};

// The bit rate of shared pictures of width × height: half a bit a pixel
// plus 100,000, at most 800,000.
KelUint32 KelAppCapturerShareBitRate_(KelUint32 width, KelUint32 height);
// True (logged) when a picture is too big to encode: its 64-aligned area
// above 10,240,000 pixels.
KelBool KelAppCapturerShareTooBig_(KelUint32 width, KelUint32 height);

#endif
