// KelConnection: one media stream of a signalling session as the two
// endpoints negotiate it: the kind of source it carries and its RTP profile,
// the connectivity credentials, its components with their candidate
// addresses, the payload formats received, the RTCP feedback messages and
// RTP header extensions offered, and the SRTP master keys.
#ifndef KEL_SIGNALING_KELCONNECTION_H
#define KEL_SIGNALING_KELCONNECTION_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Signaling/KelComponent.h"
#include "Kel/Signaling/KelExtensionHeader.h"
#include "Kel/Signaling/KelFeedbackMessage.h"
#include "Kel/Signaling/KelMedia.h"
#include "Kel/Signaling/KelSource.h"
#include "Kel/Signaling/KelSrtp.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// RTP profiles; the same numbers as the RTCP session's profile values.
enum KelProfile : KelInt {
    KEL_PROFILE_AVP = 1,   // plain
    KEL_PROFILE_AVPF = 2,  // with RTCP feedback
};

// 1 and 2 pass through; every other value becomes 1.
KelProfile KelProfileFromRtcpSessionProfile(KelInt profile);
KelInt KelProfileToRtcpSessionProfile(KelInt profile);

struct KelConnection {
    KelInt id;  // within its session description
    KelSourceType sourceType;
    KelString username;  // meaningful while hasUsername
    KelString password;  // meaningful while hasPassword
    KelBool lite;
    KelProfile profile;
    KelVector_KelComponent components;
    KelVector_KelMedia media;  // payload formats received
    KelVector_KelFeedbackMessage feedbackMessages;
    KelVector_KelExtensionHeader extensionHeaders;
    KelSrtp *srtp;  // owned, or null when the stream is not keyed
    KelBool useOldAbaFeedback;
    KelBool usingExtensionHeaders;
    KelBool hasExtensionHeaders;
    KelBool hasFeedbackMessages;
    KelBool hasMedia;
    KelBool hasUsername;
    KelBool hasPassword;
    KelAllocator *allocator;
};

// No credentials, lists or SRTP keys; header extensions to be used.
KelConnection *KelConnectionConstruct(KelConnection *c, KelInt id, KelSourceType sourceType, KelProfile profile,
                                      KelAllocator *allocator);
// Deep copies, the SRTP keys included; null when a copy fails.
KelConnection *KelConnectionConstructCopy(KelConnection *c, const KelConnection *other);
// Takes over other's allocator; null when a copy fails (c stays destructible).
KelConnection *KelConnectionAssign(KelConnection *c, const KelConnection *other);
void KelConnectionDestruct(KelConnection *c);
void KelConnectionSwap(KelConnection *a, KelConnection *b);
// Every field but the SRTP keys and the allocator, lists element by element
// (feedback messages and extension headers never compare equal, so
// non-empty lists of them make two connections differ).
KelBool KelConnectionEqual(const KelConnection *a, const KelConnection *b);
KelBool KelConnectionLess(const KelConnection *a, const KelConnection *b);  // always false

KelInt KelConnectionGetId(const KelConnection *c);
void KelConnectionSetId(KelConnection *c, KelInt id);
KelSourceType KelConnectionGetSourceType(const KelConnection *c);
const char *KelConnectionGetSourceTypeCStr(const KelConnection *c);
KelProfile KelConnectionGetProfile(const KelConnection *c);
KelBool KelConnectionGetLite(const KelConnection *c);
void KelConnectionSetLite(KelConnection *c, KelBool lite);
// Null while absent.
const char *KelConnectionGetUsername(const KelConnection *c);
const char *KelConnectionGetPassword(const KelConnection *c);
// Copy the text and mark it present; false (nothing changed) when the copy fails.
KelBool KelConnectionSetUsername(KelConnection *c, const char *username);
KelBool KelConnectionSetPassword(KelConnection *c, const char *password);

const KelVector_KelComponent *KelConnectionGetComponentList(const KelConnection *c);
KelBool KelConnectionSetComponentList(KelConnection *c, const KelVector_KelComponent *components);
KelBool KelConnectionAddComponent(KelConnection *c, const KelComponent *component);
void KelConnectionClearComponents(KelConnection *c);
// The first component of that type, or null.
const KelComponent *KelConnectionGetComponentByType(const KelConnection *c, KelInt type);

// Replace the list by a copy and mark it set, also when empty; false when
// the copy fails.
KelBool KelConnectionSetMedia(KelConnection *c, const KelVector_KelMedia *media);
KelBool KelConnectionSetFeedbackMessages(KelConnection *c, const KelVector_KelFeedbackMessage *messages);
KelBool KelConnectionSetExtensionHeaders(KelConnection *c, const KelVector_KelExtensionHeader *headers);
// Null while never set.
KelVector_KelMedia *KelConnectionGetMedia(KelConnection *c);
const KelVector_KelMedia *KelConnectionGetMediaConst(const KelConnection *c);
const KelVector_KelFeedbackMessage *KelConnectionGetFeedbackMessages(const KelConnection *c);
const KelVector_KelExtensionHeader *KelConnectionGetExtensionHeaders(const KelConnection *c);

void KelConnectionUseExtensionHeaders(KelConnection *c);
void KelConnectionDontUseExtensionHeaders(KelConnection *c);
KelBool KelConnectionIsUsingExtensionHeaders(const KelConnection *c);
void KelConnectionUseOldAbaFeedback(KelConnection *c);  // there is no way back
KelBool KelConnectionGetUseOldAbaFeedback(const KelConnection *c);

// Assigns into the connection's SRTP record, allocating it when missing.
// Returns srtp, or null (the connection's keys unchanged when it had none)
// when allocation or copying fails.
const KelSrtp *KelConnectionSetSrtp(KelConnection *c, const KelSrtp *srtp);
const KelSrtp *KelConnectionGetSrtp(const KelConnection *c);
KelAllocator *KelConnectionGetAllocator(const KelConnection *c);

KEL_ELEMENT_TRAITS_ORDERED(KelConnection);
KEL_VECTOR_INSTANCE(KelConnection);

#endif
