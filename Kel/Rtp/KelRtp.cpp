/*
 * Drives the module's start-up and shutdown from one ordered table, which both entry points pass
 * to the shared table helpers together with one counter. The last row calls back into this code to
 * fill the four global log category ids.
 */
#include "Kel/Rtp/KelRtp.h"

#include "Kel/Ice/KelIce.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Stun/KelStun.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"

KelInt kelRtpLogCategory = -1;
KelInt kelRtcpLogCategory = -1;
KelInt kelRtcpFeedbackLogCategory = -1;
KelInt kelRtpNackLogCategory = -1;

namespace {

// Row order matters: log registration comes after the Os row because it calls into the Os layer's
// log. Its null second entry means the ids are not reset here at shutdown.
const KelInitTableEntry rtpInitTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelTransportInitialize, KelTransportUninitialize},
    {KelStunInitialize, KelStunUninitialize},
    {KelIceInitialize, KelIceUninitialize},
    {KelRtpLogInit, nullptr},
};
constexpr KelSizeT rtpInitTableCount = sizeof rtpInitTable / sizeof rtpInitTable[0];
// Both entry points must pass this same counter, since it carries the state between start and
// stop.
KelInt rtpInitCount = 0;

}  // namespace

// A failure leaves earlier ids set: if the third registration returns -1, the first two keep their
// values and the fourth is not attempted.
KelBool KelRtpLogInit(void) {
    kelRtpLogCategory = KelLogRegisterCategory("KelRtp", "The Real-Time Transport Protocol (RTP)");
    if (kelRtpLogCategory == -1) {
        return false;
    }
    kelRtcpLogCategory =
        KelLogRegisterCategory("KelRtcp", "The Real-Time Tranpsort Control Protocol (RTCP), ordinary traffic");
    if (kelRtcpLogCategory == -1) {
        return false;
    }
    kelRtcpFeedbackLogCategory = KelLogRegisterCategory(
        "KelRtcpFeedback", "Real-Time Tranpsort Control Protocol (RTCP) feedback (AVPF) traffic");
    if (kelRtcpFeedbackLogCategory == -1) {
        return false;
    }
    kelRtpNackLogCategory =
        KelLogRegisterCategory("KelRtpNack", "Real-Time Tranpsort Control Protocol (RTCP) NACK feedback traffic");
    return kelRtpNackLogCategory != -1;
}

KelBool KelRtpInitialize(void) { return KelInitTableInitializeEx(rtpInitTable, rtpInitTableCount, &rtpInitCount); }

void KelRtpUninitialize(void) { KelInitTableUninitializeEx(rtpInitTable, rtpInitTableCount, &rtpInitCount); }
