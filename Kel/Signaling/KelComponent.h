// KelComponent: one component of a media stream (0 the RTP component, 1 the
// RTCP component) with its candidate transport addresses and the optional
// encryption and authentication it offers (KelEncryptDescription,
// KelAuthDescription).
#ifndef KEL_SIGNALING_KELCOMPONENT_H
#define KEL_SIGNALING_KELCOMPONENT_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

struct KelEncryptDescription {
    KelString method;  // the cipher name
    KelString mode;
    KelBool hasMode;
    KelInt keyLength;  // bits
    KelAllocator *allocator;
};

// Empty mode (absent), key length 0; null when the method cannot be copied.
KelEncryptDescription *KelEncryptDescriptionConstructCStr(KelEncryptDescription *d, const char *method,
                                                          KelAllocator *allocator);
KelEncryptDescription *KelEncryptDescriptionConstruct(KelEncryptDescription *d, const KelString *method,
                                                      KelAllocator *allocator);
KelEncryptDescription *KelEncryptDescriptionConstructCopy(KelEncryptDescription *d,
                                                          const KelEncryptDescription *other);
KelEncryptDescription *KelEncryptDescriptionAssign(KelEncryptDescription *d, const KelEncryptDescription *other);
void KelEncryptDescriptionDestruct(KelEncryptDescription *d);
KelBool KelEncryptDescriptionSetMethod(KelEncryptDescription *d, const KelString *method);
KelBool KelEncryptDescriptionSetMethodCStr(KelEncryptDescription *d, const char *method);
// Mark the mode present when the copy succeeds.
KelBool KelEncryptDescriptionSetMode(KelEncryptDescription *d, const KelString *mode);
KelBool KelEncryptDescriptionSetModeCStr(KelEncryptDescription *d, const char *mode);
void KelEncryptDescriptionSetKeyLength(KelEncryptDescription *d, KelInt keyLength);
const KelString *KelEncryptDescriptionGetMethod(const KelEncryptDescription *d);
const char *KelEncryptDescriptionGetMethodCStr(const KelEncryptDescription *d);
// Null while the mode is absent.
const KelString *KelEncryptDescriptionGetMode(const KelEncryptDescription *d);
const char *KelEncryptDescriptionGetModeCStr(const KelEncryptDescription *d);
KelInt KelEncryptDescriptionGetKeyLength(const KelEncryptDescription *d);

struct KelAuthDescription {
    KelString method;
    KelString mode;
    KelInt keyLength;
    KelInt tagLength;
    KelBool hasMode;
    KelAllocator *allocator;
};

KelAuthDescription *KelAuthDescriptionConstructCStr(KelAuthDescription *d, const char *method,
                                                    KelAllocator *allocator);
KelAuthDescription *KelAuthDescriptionConstruct(KelAuthDescription *d, const KelString *method,
                                                KelAllocator *allocator);
KelAuthDescription *KelAuthDescriptionConstructCopy(KelAuthDescription *d, const KelAuthDescription *other);
KelAuthDescription *KelAuthDescriptionAssign(KelAuthDescription *d, const KelAuthDescription *other);
void KelAuthDescriptionDestruct(KelAuthDescription *d);
KelBool KelAuthDescriptionSetMethod(KelAuthDescription *d, const KelString *method);
KelBool KelAuthDescriptionSetMethodCStr(KelAuthDescription *d, const char *method);
KelBool KelAuthDescriptionSetMode(KelAuthDescription *d, const KelString *mode);
KelBool KelAuthDescriptionSetModeCStr(KelAuthDescription *d, const char *mode);
void KelAuthDescriptionSetKeyLength(KelAuthDescription *d, KelInt keyLength);
void KelAuthDescriptionSetTagLength(KelAuthDescription *d, KelInt tagLength);
const KelString *KelAuthDescriptionGetMethod(const KelAuthDescription *d);
const char *KelAuthDescriptionGetMethodCStr(const KelAuthDescription *d);
// The mode whether or not it was set: an unset mode reads as empty text.
const KelString *KelAuthDescriptionGetMode(const KelAuthDescription *d);
const char *KelAuthDescriptionGetModeCStr(const KelAuthDescription *d);
KelInt KelAuthDescriptionGetKeyLength(const KelAuthDescription *d);
KelInt KelAuthDescriptionGetTagLength(const KelAuthDescription *d);

enum : KelInt {
    KEL_COMPONENT_RTP = 0,
    KEL_COMPONENT_RTCP = 1,
};

struct KelComponent {
    KelInt type;
    KelAuthDescription *authDescription;        // owned, or null
    KelEncryptDescription *encryptDescription;  // owned, or null
    KelVector_KelTransportAddress addressList;  // candidates, in the order given
    KelAllocator *allocator;
};

// No descriptions; the list copied when given, else empty. Null when the
// copy fails.
KelComponent *KelComponentConstruct(KelComponent *c, KelInt type, const KelVector_KelTransportAddress *addressList,
                                    KelAllocator *allocator);
// With the source's allocator and deep copies of both descriptions; null
// when any copy or allocation fails.
KelComponent *KelComponentConstructCopy(KelComponent *c, const KelComponent *other);
// Reuses, allocates or frees the descriptions to match other; null when a
// copy fails (the component stays destructible).
KelComponent *KelComponentAssign(KelComponent *c, const KelComponent *other);
void KelComponentDestruct(KelComponent *c);
void KelComponentSwap(KelComponent *a, KelComponent *b);
// The type and the address lists; the descriptions take no part.
KelBool KelComponentEqual(const KelComponent *a, const KelComponent *b);
KelBool KelComponentLess(const KelComponent *a, const KelComponent *b);  // always false

KelInt KelComponentGetType(const KelComponent *c);
void KelComponentSetType(KelComponent *c, KelInt type);
const KelVector_KelTransportAddress *KelComponentGetAddressList(const KelComponent *c);
KelBool KelComponentSetAddressList(KelComponent *c, const KelVector_KelTransportAddress *addressList);
// Appends a copy; false when storage runs out.
KelBool KelComponentAddAddress(KelComponent *c, const KelTransportAddress *address);
// Null for an empty list.
const KelTransportAddress *KelComponentGetFirstAddress(const KelComponent *c);

// Creates the description with the method or replaces its method; copies
// the mode when given (marking it present only when the copy succeeds);
// stores the key length. True when the method was set.
KelBool KelComponentSetEncryptionCStr(KelComponent *c, const char *method, const char *mode, KelInt keyLength);
KelBool KelComponentSetEncryption(KelComponent *c, const KelString *method, const KelString *mode, KelInt keyLength);
KelBool KelComponentSetAuthenticationCStr(KelComponent *c, const char *method, const char *mode, KelInt keyLength,
                                          KelInt tagLength);
KelBool KelComponentSetAuthentication(KelComponent *c, const KelString *method, const KelString *mode,
                                      KelInt keyLength, KelInt tagLength);

const KelEncryptDescription *KelComponentGetEncryptDescription(const KelComponent *c);
// Null without a description.
const KelString *KelComponentGetEncryptionMethod(const KelComponent *c);
const char *KelComponentGetEncryptionMethodCStr(const KelComponent *c);
// Null without a description or while its mode is absent.
const KelString *KelComponentGetEncryptionMode(const KelComponent *c);
const char *KelComponentGetEncryptionModeCStr(const KelComponent *c);
KelInt KelComponentGetEncryptionKeyLength(const KelComponent *c);  // 0 without a description

const KelAuthDescription *KelComponentGetAuthDescription(const KelComponent *c);
const KelString *KelComponentGetAuthenticationMethod(const KelComponent *c);
const char *KelComponentGetAuthenticationMethodCStr(const KelComponent *c);
// The mode text (possibly empty) whenever a description exists.
const KelString *KelComponentGetAuthenticationMode(const KelComponent *c);
const char *KelComponentGetAuthenticationModeCStr(const KelComponent *c);
KelInt KelComponentGetAuthenticationKeyLength(const KelComponent *c);  // 0 without a description
KelInt KelComponentGetAuthenticationTagLength(const KelComponent *c);  // 0 without a description

KEL_ELEMENT_TRAITS_ORDERED(KelComponent);
KEL_VECTOR_INSTANCE(KelComponent);

#endif
