// The RTCP packet type codes (the second byte of every RTCP header).
#ifndef KEL_RTP_KELRTCPTYPE_H
#define KEL_RTP_KELRTCPTYPE_H

#include "Kel/Utils/KelTypes.h"

enum KelRtcpType : KelUint32 {
    KEL_RTCP_unknown = 0,  // stands for every code outside 200-206
    KEL_RTCP_SR = 200,
    KEL_RTCP_RR = 201,
    KEL_RTCP_SDES = 202,
    KEL_RTCP_BYE = 203,
    KEL_RTCP_APP = 204,
    KEL_RTCP_RTPFB = 205,
    KEL_RTCP_PSFB = 206,
};

inline KelBool KelRtcpSubpacketTypeIsUnknown(KelUint32 type) { return type < KEL_RTCP_SR || type > KEL_RTCP_PSFB; }

#endif
