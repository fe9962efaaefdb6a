// Automatic sign-in at start and the logic's small services for the user
// interface: the participants limit, frames the user interface shares, the
// verified-certificate account check, the ready event and the mapping of
// portal-service requests.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICAUTOLOGIN_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICAUTOLOGIN_H

#include <stddef.h>

#include "Kel/Signaling/KelSource.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"

struct KelAppRenderer;
struct KelAudioFrame;
struct KelRemoteSource;

// Out-event 2810: the record ahead of the samples.
struct TalvoClientOutEventAcquiredAudioFrame_ {
    char sourceAddress[257];
    KelUint8 padding[3];
    KelUint32 remoteSource;
    KelUint32 participant;
    KelUint32 audioFrame;
    KelUint32 bitsPerSample;
    KelUint32 sampleRate;
    KelUint32 channels;
    KelUint32 numberOfSamples;  // per channel
};
static_assert(sizeof(TalvoClientOutEventAcquiredAudioFrame_) == 288);
static_assert(offsetof(TalvoClientOutEventAcquiredAudioFrame_, remoteSource) == 260);
static_assert(offsetof(TalvoClientOutEventAcquiredAudioFrame_, numberOfSamples) == 284);
// The samples follow at 288; the event's length is the samples' bytes plus 292.
inline constexpr KelUint32 kAcquiredAudioFrameExtra = 292;

// Reasons of private out-event 202002.
inline constexpr KelUint32 kNoLoginCredentialAutoLoginOff = 2;

// Reasons of the credential report: nothing stored (0), or a portal version
// the automatic sign-in does not take (1).
inline constexpr KelUint32 kNoLoginCredentialMissing = 0;
inline constexpr KelUint32 kNoLoginCredentialOldPortal = 1;

KelBool AppLogicInitiateAutoLogin(AppLogic_ *logic);
// A while after the start, tells the user interface when no stored
// credentials can sign in (the report thread; its end is internal event 21).
void AppLogicStartUserCredentialMonitor(AppLogic_ *logic);
// Internal event 21 (event thread) and the stop (after the event thread).
void AppLogicUserCredentialReportEnded(AppLogic_ *logic, const void *data, KelUint32 length);
void AppLogicUserCredentialReportRelease(AppLogic_ *logic);
void SendNoLoginCredentialEvent(AppLogic_ *logic, KelUint32 reason);
// The record: width and height (u32 at 0 and 4), media-format code (8), the
// YUV 4:2:0 pixels from 16. A record too short for its pixels is refused.
void OnGuiSendShareFrame(AppLogic_ *logic, const void *record, KelUint32 length);
// The renderer's callback for a received audio frame: a PCM frame of an audio
// source goes to the user interface as out-event 2810 (the source's
// participant address, the source's identifier, a hash of the participant's
// address, the frame's media time in milliseconds, the PCM format and the
// samples). Anything else is refused (ERROR).
void ReceivedAcquiredAudioFrame(KelAppRenderer *renderer, const KelRemoteSource *source, KelAudioFrame *frame,
                                AppLogic_ *logic);
// The part after the source is known (type: the source's media type).
void AppLogicSendAcquiredAudioFrame(AppLogic_ *logic, KelSourceType type, const char *address, KelUint32 sourceId,
                                    KelUint32 participantValue, KelAudioFrame *frame);
void AppLogicModifyCertAuthenticity(const char *userName, const char *portalAddress);
void AppLogicSendTalvoClientReadyEvent(AppLogic_ *logic);
KelUint32 GetPrivateFuncForPortalService(KelUint32 kind);

#endif
