// The user interface's four volume requests (100300 to 100303): the
// microphone's and the speaker's volume as 16-bit scale values (0 to 65535
// in a 32-bit record).
//
// Microphone: read from the capturer's volume while a call or a microphone
// test uses it (and the master volume may be changed), else the stored
// stream gain; set as master volume and stream gain, applied to a present
// microphone, refused (0x800000) for values other than 0 and 65535 while
// automatic gain control is on.
//
// Speaker: the renderer's playback volume is a percent up to 200 (150 on a
// speaker named "Chat 50", whose range above 100 is compressed to 125);
// reading gives it back as a scale value, setting rounds the value to that
// percent, writes the normalised scale value back into the record, stores
// and applies it. Outside a call only the stored value changes (applied
// while a speaker test runs).
//
// Threads: request calls, under the logic's framework mutex.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPAUDIOVOLUME_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPAUDIOVOLUME_H

#include "Products/Client/ClientLib/Media/AppAudioSettings.h"

// The scale value of a playback percent on a speaker whose top is top
// percent (150 or 200), kept to 16 bits.
KelUint32 AppSpeakerVolumeScaleOfPercent(KelUint32 percent, KelUint32 top);

// True when code is one of the four requests; *result is its answer (2 for
// a record that is not 4 bytes, which stays untouched).
KelBool AppAudioVolumeOnRequest(AppAudioSettings_ *settings, KelBool micTestRunning, KelUint32 code, void *data,
                                KelUint32 length, KelUint32 *result);

#endif
