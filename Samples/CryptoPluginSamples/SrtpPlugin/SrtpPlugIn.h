// The SRTP plug-in module: libsrtp with this system's AES counter mode and
// HMAC-SHA1 installed as its crypto types, and the process-wide SRTP traffic
// statistics every SRTP session adds to.
//
// libsrtp's crypto kernel is process-wide: the first SrtpPlugInInitialize
// installs our types for every libsrtp user of the process, the last
// SrtpPlugInUninitialize shuts libsrtp down.
#ifndef SAMPLES_SRTPPLUGIN_SRTPPLUGIN_H
#define SAMPLES_SRTPPLUGIN_SRTPPLUGIN_H

#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

// "SrtpPlugIn"; -1 until initialised.
extern KelInt kelSrtpPlugInLogCategory;

// Reference counted: utilities, Os, security kernel, RTP, the category, the
// statistics, our crypto types and libsrtp, undone in reverse on failure.
KelBool SrtpPlugInInitialize(void);
void SrtpPlugInUninitialize(void);

// The text of a libsrtp status code.
const char *SrtpPlugInErrorText(int status);

// Process-wide counts, wrapping at 2^32.
struct SrtpStatsCounts {
    KelUint32 unprotectedRtpPackets, unprotectedRtcpPackets, unprotectedRtpBytes, unprotectedRtcpBytes;
    KelUint32 protectedRtpPackets, protectedRtcpPackets, protectedRtpBytes, protectedRtcpBytes;
};

enum SrtpStatsKind : KelUint32 {
    SRTP_STATS_UNPROTECT_RTP,
    SRTP_STATS_UNPROTECT_RTCP,
    SRTP_STATS_PROTECT_RTP,
    SRTP_STATS_PROTECT_RTCP,
};

// Counts one packet of bytes and logs the statistics line at most once a second.
void SrtpStatsCount(SrtpStatsKind kind, KelSizeT bytes);
SrtpStatsCounts SrtpStatsGet(void);

#endif
