// What this endpoint offers in a connection description beyond its payload
// formats, and how it answers a peer's offer of the same:
// - the system's RTP header extensions with fixed ids (TFRC 6, session
//   sequence 7, and energy 8 on audio), both directions;
// - the RTCP feedback it understands: the application-layer bandwidth
//   feedback "abafb" and "albr" at connection level (AVPF only), and "nack"
//   and "ccm fir" on H.264 video media.
// Answers keep only what both sides list; the peer's ids stay, one-way
// directions are turned to this side's point of view.
#ifndef KEL_MEDIAPAYLOAD_KELCONNECTIONCAPABILITIES_H
#define KEL_MEDIAPAYLOAD_KELCONNECTIONCAPABILITIES_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt KEL_TALVO_TFRC_EXTENSION_ID = 6;
inline constexpr KelInt KEL_TALVO_SESSION_SEQUENCE_EXTENSION_ID = 7;
inline constexpr KelInt KEL_TALVO_ENERGY_EXTENSION_ID = 8;

// The value of the "app" parameter of the connection-level feedback.
inline constexpr const char *kelTalvoFeedbackApp = "talvo.com";

// Which ABA feedback a peer takes (handed to the bandwidth adjustment).
enum : KelUint32 {
    KEL_ABA_FEEDBACK_OLD = 0,   // transport-layer form
    KEL_ABA_FEEDBACK_ABAFB = 1,  // application-layer "abafb"
    KEL_ABA_FEEDBACK_ALBR = 2,   // available link bit rate "albr"
};

// True without change while the description does not use extension
// headers; false (the description unchanged) when memory runs out.
KelBool KelConnectionAddTalvoExtensionHeaders(KelConnection *c, KelAllocator *allocator);
// True without change unless the profile is AVPF.
KelBool KelConnectionAddTalvoFeedbackMessages(KelConnection *c, KelAllocator *allocator);
// Append to a caller's list; false when memory runs out.
KelBool KelConnectionLevelTalvoExtensionHeadersGet(KelSourceType sourceType, KelVector_KelExtensionHeader *list);
KelBool KelConnectionLevelTalvoFeedbackMessagesGet(KelProfile profile, KelVector_KelFeedbackMessage *list);
KelBool KelMediaLevelTalvoFeedbackMessagesGet(const char *codecName, KelVector_KelFeedbackMessage *list);
// 1 or 2: the first of "abafb" and "albr" (exact case) among the peer's
// connection-level feedback; 1 when neither.
KelUint32 KelConnectionGetAbaFeedbackType(const KelConnection *peer);
// Answers: the local description's lists become what both sides list.
KelBool KelConnectionBuildTalvoExtensionHeadersFromRemote_(KelConnection *local, const KelConnection *peer);
KelBool KelConnectionBuildTalvoFeedbackMessagesFromRemote_(KelConnection *local, const KelConnection *peer);

#endif
