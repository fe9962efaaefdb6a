// The static RTP payload types of the audio/video profile (RFC 3551).
#ifndef KEL_RTP_KELRTPPAYLOADTYPE_H
#define KEL_RTP_KELRTPPAYLOADTYPE_H

#include "Kel/Utils/KelTypes.h"

// The payload type of the first static assignment whose encoding name matches
// (ignoring case), with the given clock rate and channel count (0 counts as
// 1); -1 when none matches.
KelInt KelRtpGetStaticPayloadType(const char *encodingName, KelUint32 clockRate, KelUint32 channels);

#endif
