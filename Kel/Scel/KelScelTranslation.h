// Translation between the capability description a session carries on the
// wire (KelScelCapabilities) and the signalling value types the call engine
// works with (KelSessionCapabilities and its connections, components,
// addresses, keys, media and sources). Stateless: every operation fills
// storage the caller provides and returns it, or returns null (false) after
// undoing what it built.
//
// Reading (…ConstructFromScel) is all or nothing per connection, source and
// whole description, except that an address, a feedback message or a
// property that does not convert is left out of its list, and so is a
// medium whose payload type does not fit RTP's seven bits (logged): a
// peer's document must never be able to make a later encode refuse it.
// Writing (Scel…ConstructFromGeneric) leaves out each list element that
// does not convert and fails only when the top record cannot be built.
// Receive sources, "supports" and a connection's "lite" are not converted.
#ifndef KEL_SCEL_KELSCELTRANSLATION_H
#define KEL_SCEL_KELSCELTRANSLATION_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Scel/KelScelSchema.h"
#include "Kel/Signaling/KelConnection.h"
#include "Kel/Signaling/KelSessionCapabilities.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Utils/KelTypes.h"

// "KelScelTranslation": what reading a peer's description left out.
extern KelInt kelScelTranslationLogCategory;
KelBool KelScelTranslationInitializeLog_(void);

KelSessionCapabilities *KelSessionCapabilitiesConstructFromScel(KelSessionCapabilities *caps,
                                                                const KelScelCapabilities *scel,
                                                                KelTransportManager *transports,
                                                                KelAllocator *allocator);
KelScelCapabilities *KelScelCapabilitiesConstructFromGeneric(KelScelCapabilities *scel,
                                                             const KelSessionCapabilities *caps,
                                                             KelAllocator *allocator);

KelConnection *KelConnectionConstructFromScel(KelConnection *c, const KelScelConnection *scel,
                                              KelTransportManager *transports, KelAllocator *allocator);
KelScelConnection *KelScelConnectionConstructFromGeneric(KelScelConnection *scel, const KelConnection *c,
                                                         KelAllocator *allocator);
KelComponent *KelComponentConstructFromScel(KelComponent *c, const KelScelComponent *scel,
                                            KelTransportManager *transports, KelAllocator *allocator);
KelScelComponent *KelScelComponentConstructFromGeneric(KelScelComponent *scel, const KelComponent *c,
                                                       KelAllocator *allocator);
KelBool KelScelTranslateToTransportAddress(KelTransportAddress *address, const KelScelAddress *scel,
                                           KelTransportManager *transports, KelAllocator *allocator);
KelBool KelScelTranslateTransportAddress(KelScelAddress *scel, const KelTransportAddress *address,
                                         KelAllocator *allocator);
KelMasterKey *KelMasterKeyConstructFromScel(KelMasterKey *k, const KelScelMasterKey *scel, KelAllocator *allocator);
KelScelMasterKey *KelScelMasterKeyConstructFromGeneric(KelScelMasterKey *scel, const KelMasterKey *k,
                                                       KelAllocator *allocator);
KelMedia *KelMediaConstructFromScel(KelMedia *m, const KelScelMedia *scel, KelAllocator *allocator);
KelScelMedia *KelScelMediaConstructFromGeneric(KelScelMedia *scel, const KelMedia *m, KelAllocator *allocator);
KelSource *KelSourceConstructFromScel(KelSource *s, const KelScelSource *scel, KelAllocator *allocator);
KelScelSource *KelScelSourceConstructFromGeneric(KelScelSource *scel, const KelSource *s, KelAllocator *allocator);

// 2 (with feedback) for "AVPF", 1 otherwise; and back: "AVPF" (0) for 2,
// "AVP" (1) otherwise.
KelProfile KelProfileFromScel(KelScelProfile profile);
KelScelProfile KelProfileToScel(KelProfile profile);

#endif
