/*
 * Implements a signaling component: a type, a list of transport addresses and two optional
 * descriptions, one for encryption and one for authentication. Both description types run through
 * the same templates, and their public functions are thin wrappers around these. The component
 * owns its descriptions, and a null pointer means that there is none. EnsureDescription creates or
 * updates one for the setters, while AssignOwned copies, reuses or frees one for copy, assignment
 * and destruction. Failures are reported as null or false.
 */
#include "Kel/Signaling/KelComponent.h"

#include "Kel/Signaling/KelSignalingInternal.h"

namespace {

// The two description records share their method, mode and key length.
template <typename D>
D *DescriptionConstruct(D *d, const char *method, KelSizeT length, KelAllocator *allocator) {
    *d = D{};
    d->allocator = allocator;
    // The mode string is set up before the step that can fail, so the failure path knows that it
    // has exactly this one string to destroy.
    KelStringConstructDefault(&d->mode, allocator);
    if (KelStringConstructCStrLen(&d->method, method, length, allocator) == nullptr) {
        KelStringDestruct(&d->mode);
        return nullptr;
    }
    return d;
}

// Copies everything except the allocator, so d keeps its own. A null return can leave d with the
// new method and the old mode; it must still be destroyed as usual.
template <typename D>
D *DescriptionAssign(D *d, const D *other) {
    if (d == other) {
        return d;
    }
    if (KelStringAssign(&d->method, &other->method) == nullptr || KelStringAssign(&d->mode, &other->mode) == nullptr) {
        return nullptr;
    }
    d->hasMode = other->hasMode;
    d->keyLength = other->keyLength;
    // Compiled only for a record type that has a tagLength member, as KelAuthDescription does, so
    // one template serves both types.
    if constexpr (requires { d->tagLength; }) {
        d->tagLength = other->tagLength;
    }
    return d;
}

// Builds an empty record on other's allocator and then assigns to it. When this returns null, both
// strings are already destroyed and the caller must not destroy d again.
template <typename D>
D *DescriptionConstructCopy(D *d, const D *other) {
    if (DescriptionConstruct(d, "", 0, other->allocator) == nullptr) {
        return nullptr;
    }
    if (DescriptionAssign(d, other) == nullptr) {
        KelStringDestruct(&d->method);
        KelStringDestruct(&d->mode);
        return nullptr;
    }
    return d;
}

// Destroys the strings only. The memory of the record itself belongs to whoever allocated it.
template <typename D>
void DescriptionDestruct(D *d) {
    KelStringDestruct(&d->method);
    KelStringDestruct(&d->mode);
}

// The flag is set only once the text is stored, so a failed call does not mark a mode as present.
// An empty mode still counts as one that was set.
template <typename D>
KelBool DescriptionSetMode(D *d, const char *mode, KelSizeT length) {
    if (KelStringAssignCStrLen(&d->mode, mode, length) == nullptr) {
        return false;
    }
    d->hasMode = true;
    return true;
}

// Makes the owned description match other's: reused, allocated or freed.
template <typename D>
KelBool AssignOwned(D **mine, const D *other, KelAllocator *allocator) {
    // A null source means that the description must go away. The size given to the deallocator is
    // the same sizeof(D) that the allocation used.
    if (other == nullptr) {
        if (*mine != nullptr) {
            DescriptionDestruct(*mine);
            KelAllocatorDeallocate(allocator, *mine, sizeof(D));
            *mine = nullptr;
        }
        return true;
    }
    // The existing record is updated in place, so pointers to it that callers already hold stay
    // valid.
    if (*mine != nullptr) {
        return DescriptionAssign(*mine, other) != nullptr;
    }
    // The record's memory comes from the allocator argument, while DescriptionConstructCopy sets
    // up its strings with other->allocator.
    D *d = static_cast<D *>(KelAllocatorAllocateArray_(allocator, 1, sizeof(D)));
    if (d == nullptr) {
        return false;
    }
    if (DescriptionConstructCopy(d, other) == nullptr) {
        // The copy has already cleaned up its strings, so only the raw memory is left to return.
        // The caller's pointer is still null, as it is set only after success.
        KelAllocatorDeallocate(allocator, d, sizeof(D));
        return false;
    }
    *mine = d;
    return true;
}

// The description, created with the method when missing, else with its
// method replaced. Null when that fails.
template <typename D>
D *EnsureDescription(D **owned, const char *method, KelSizeT length, KelAllocator *allocator) {
    // Only the method changes here: the mode and the lengths from earlier calls stay until the
    // caller overwrites them. On failure the record stays owned by the component.
    if (*owned != nullptr) {
        return KelStringAssignCStrLen(&(*owned)->method, method, length) ? *owned : nullptr;
    }
    D *d = static_cast<D *>(KelAllocatorAllocateArray_(allocator, 1, sizeof(D)));
    if (d == nullptr) {
        return nullptr;
    }
    if (DescriptionConstruct(d, method, length, allocator) == nullptr) {
        // The caller's pointer is set only after construction succeeds, so a failure here leaves
        // the component without a description and not with a half-built one.
        KelAllocatorDeallocate(allocator, d, sizeof(D));
        return nullptr;
    }
    *owned = d;
    return d;
}

// Transport addresses have no equality of their own (theirs stops on an
// assertion), so components compare their candidates here: the same
// transport, the same optional members present, and equal values of those.
KelBool SameAddress(const KelTransportAddress *a, const KelTransportAddress *b) {
    if (a->transport != b->transport || a->flags != b->flags || a->state != b->state) {
        return false;
    }
    // The flags are equal at this point, so one copy tells which optional members both sides have.
    // A member whose flag is clear is never compared, and whatever value it holds has no effect.
    const KelUint16 f = a->flags;
    if ((f & KEL_TRANSPORT_ADDRESS_HAS_ADDRESS) && !KelSocketAddressEqual(&a->address, &b->address)) {
        return false;
    }
    if ((f & KEL_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS) &&
        !KelSocketAddressEqual(&a->relatedAddress, &b->relatedAddress)) {
        return false;
    }
    if ((f & KEL_TRANSPORT_ADDRESS_HAS_FOUNDATION) && !KelStringEqual(&a->foundation, &b->foundation)) {
        return false;
    }
    // Each clause passes when the member is absent and otherwise needs equal values. With the
    // priority flag set, priorities 1 and 2 make the addresses differ; with it clear, they are
    // ignored.
    return (!(f & KEL_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) || a->connectionMode == b->connectionMode) &&
           (!(f & KEL_TRANSPORT_ADDRESS_HAS_PRIORITY) || a->priority == b->priority) &&
           (!(f & KEL_TRANSPORT_ADDRESS_HAS_TYPE) || a->type == b->type) &&
           (!(f & KEL_TRANSPORT_ADDRESS_HAS_MIN_PORT) || a->minPort == b->minPort) &&
           (!(f & KEL_TRANSPORT_ADDRESS_HAS_MAX_PORT) || a->maxPort == b->maxPort);
}

// Compares position by position, so the same addresses in another order are not equal. Two empty
// lists are equal.
KelBool SameAddresses(const KelVector_KelTransportAddress *a, const KelVector_KelTransportAddress *b) {
    if (KelVectorSize(a) != KelVectorSize(b)) {
        return false;
    }
    // Only x is checked against its end; y stays in range because the sizes were found equal
    // above.
    for (const KelTransportAddress *x = a->begin, *y = b->begin; x != a->end; ++x, ++y) {
        if (!SameAddress(x, y)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- encryption description ----

KelEncryptDescription *KelEncryptDescriptionConstructCStr(KelEncryptDescription *d, const char *method,
                                                          KelAllocator *allocator) {
    return DescriptionConstruct(d, method, KelStrLen(method), allocator);
}

KelEncryptDescription *KelEncryptDescriptionConstruct(KelEncryptDescription *d, const KelString *method,
                                                      KelAllocator *allocator) {
    return DescriptionConstruct(d, KelStringGetCStr(method), method->length, allocator);
}

// There is no allocator argument: the copy takes over the one that other uses.
KelEncryptDescription *KelEncryptDescriptionConstructCopy(KelEncryptDescription *d,
                                                          const KelEncryptDescription *other) {
    return DescriptionConstructCopy(d, other);
}

KelEncryptDescription *KelEncryptDescriptionAssign(KelEncryptDescription *d, const KelEncryptDescription *other) {
    return DescriptionAssign(d, other);
}

// Does not free d itself, which may be the caller's own storage.
void KelEncryptDescriptionDestruct(KelEncryptDescription *d) { DescriptionDestruct(d); }

KelBool KelEncryptDescriptionSetMethod(KelEncryptDescription *d, const KelString *method) {
    return KelStringAssign(&d->method, method) != nullptr;
}

KelBool KelEncryptDescriptionSetMethodCStr(KelEncryptDescription *d, const char *method) {
    return KelStringAssignCStr(&d->method, method) != nullptr;
}

// Also marks the mode as present, which the mode getters below depend on.
KelBool KelEncryptDescriptionSetMode(KelEncryptDescription *d, const KelString *mode) {
    return DescriptionSetMode(d, KelStringGetCStr(mode), mode->length);
}

KelBool KelEncryptDescriptionSetModeCStr(KelEncryptDescription *d, const char *mode) {
    return DescriptionSetMode(d, mode, KelStrLen(mode));
}

void KelEncryptDescriptionSetKeyLength(KelEncryptDescription *d, KelInt keyLength) { d->keyLength = keyLength; }
// The pointer refers to the string inside d, so it must not be used after d is destroyed.
const KelString *KelEncryptDescriptionGetMethod(const KelEncryptDescription *d) { return &d->method; }
const char *KelEncryptDescriptionGetMethodCStr(const KelEncryptDescription *d) { return KelStringGetCStr(&d->method); }
// Null tells that no mode was ever set, which differs from a mode set to empty text.
const KelString *KelEncryptDescriptionGetMode(const KelEncryptDescription *d) { return d->hasMode ? &d->mode : nullptr; }

const char *KelEncryptDescriptionGetModeCStr(const KelEncryptDescription *d) {
    return d->hasMode ? KelStringGetCStr(&d->mode) : nullptr;
}

KelInt KelEncryptDescriptionGetKeyLength(const KelEncryptDescription *d) { return d->keyLength; }

// ---- authentication description ----

KelAuthDescription *KelAuthDescriptionConstructCStr(KelAuthDescription *d, const char *method,
                                                    KelAllocator *allocator) {
    return DescriptionConstruct(d, method, KelStrLen(method), allocator);
}

KelAuthDescription *KelAuthDescriptionConstruct(KelAuthDescription *d, const KelString *method,
                                                KelAllocator *allocator) {
    return DescriptionConstruct(d, KelStringGetCStr(method), method->length, allocator);
}

KelAuthDescription *KelAuthDescriptionConstructCopy(KelAuthDescription *d, const KelAuthDescription *other) {
    return DescriptionConstructCopy(d, other);
}

// Unlike the encryption counterpart, this carries the tag length over as well.
KelAuthDescription *KelAuthDescriptionAssign(KelAuthDescription *d, const KelAuthDescription *other) {
    return DescriptionAssign(d, other);
}

void KelAuthDescriptionDestruct(KelAuthDescription *d) { DescriptionDestruct(d); }

KelBool KelAuthDescriptionSetMethod(KelAuthDescription *d, const KelString *method) {
    return KelStringAssign(&d->method, method) != nullptr;
}

KelBool KelAuthDescriptionSetMethodCStr(KelAuthDescription *d, const char *method) {
    return KelStringAssignCStr(&d->method, method) != nullptr;
}

KelBool KelAuthDescriptionSetMode(KelAuthDescription *d, const KelString *mode) {
    return DescriptionSetMode(d, KelStringGetCStr(mode), mode->length);
}

KelBool KelAuthDescriptionSetModeCStr(KelAuthDescription *d, const char *mode) {
    return DescriptionSetMode(d, mode, KelStrLen(mode));
}

void KelAuthDescriptionSetKeyLength(KelAuthDescription *d, KelInt keyLength) { d->keyLength = keyLength; }
void KelAuthDescriptionSetTagLength(KelAuthDescription *d, KelInt tagLength) { d->tagLength = tagLength; }
const KelString *KelAuthDescriptionGetMethod(const KelAuthDescription *d) { return &d->method; }
const char *KelAuthDescriptionGetMethodCStr(const KelAuthDescription *d) { return KelStringGetCStr(&d->method); }
// Does not look at hasMode, unlike the encryption getter: without a mode the caller gets the
// default-constructed string and not null.
const KelString *KelAuthDescriptionGetMode(const KelAuthDescription *d) { return &d->mode; }
const char *KelAuthDescriptionGetModeCStr(const KelAuthDescription *d) { return KelStringGetCStr(&d->mode); }
KelInt KelAuthDescriptionGetKeyLength(const KelAuthDescription *d) { return d->keyLength; }
KelInt KelAuthDescriptionGetTagLength(const KelAuthDescription *d) { return d->tagLength; }

// ---- component ----

KelComponent *KelComponentConstruct(KelComponent *c, KelInt type, const KelVector_KelTransportAddress *addressList,
                                    KelAllocator *allocator) {
    KEL_ASSERT(c);
    c->type = type;
    // Both pointers must be null before anything else uses the component, because AssignOwned and
    // EnsureDescription take any other value for a live record to reuse or free.
    c->authDescription = nullptr;
    c->encryptDescription = nullptr;
    c->allocator = allocator;
    KelVectorConstructDefault(&c->addressList, allocator);
    // A null list is accepted and leaves the component with no addresses. On failure the list is
    // all there is to clean up, since no description exists yet.
    if (addressList != nullptr && KelVectorAssign(&c->addressList, addressList) == nullptr) {
        KelVectorDestruct(&c->addressList);
        return nullptr;
    }
    return c;
}

KelComponent *KelComponentConstructCopy(KelComponent *c, const KelComponent *other) {
    KEL_ASSERT(c);
    // Copies the type and the addresses and takes over other's allocator; the descriptions follow
    // separately.
    if (KelComponentConstruct(c, other->type, &other->addressList, other->allocator) == nullptr) {
        return nullptr;
    }
    if (!AssignOwned(&c->authDescription, other->authDescription, c->allocator) ||
        !AssignOwned(&c->encryptDescription, other->encryptDescription, c->allocator)) {
        // Destruction copes with whichever descriptions were copied so far, as those still null
        // are skipped. After a null return the caller must not destroy c again.
        KelComponentDestruct(c);
        return nullptr;
    }
    return c;
}

// Keeps c's own allocator. The parts are replaced one after another, so a null return can leave c
// with the new type and addresses but an old description; it still has to be destroyed by its
// owner.
KelComponent *KelComponentAssign(KelComponent *c, const KelComponent *other) {
    KEL_ASSERT(c);
    if (c == other) {
        return c;
    }
    c->type = other->type;
    if (KelVectorAssign(&c->addressList, &other->addressList) == nullptr ||
        !AssignOwned(&c->authDescription, other->authDescription, c->allocator) ||
        !AssignOwned(&c->encryptDescription, other->encryptDescription, c->allocator)) {
        return nullptr;
    }
    return c;
}

void KelComponentDestruct(KelComponent *c) {
    KEL_ASSERT(c);
    // Passing null selects the freeing path, which always returns true, so the result needs no
    // check. The type is spelled out because D cannot be deduced from nullptr.
    AssignOwned<KelAuthDescription>(&c->authDescription, nullptr, c->allocator);
    AssignOwned<KelEncryptDescription>(&c->encryptDescription, nullptr, c->allocator);
    KelVectorDestruct(&c->addressList);
}

void KelComponentSwap(KelComponent *a, KelComponent *b) { KelSignalingSwapBytes_(a, b); }

// The descriptions take no part: two components with the same type and addresses are equal even if
// their encryption differs.
KelBool KelComponentEqual(const KelComponent *a, const KelComponent *b) {
    return a->type == b->type && SameAddresses(&a->addressList, &b->addressList);
}

// Defines no order: no component comes before another, so sorting code sees them all as
// equivalent.
KelBool KelComponentLess(const KelComponent *, const KelComponent *) { return false; }

KelInt KelComponentGetType(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->type;
}

void KelComponentSetType(KelComponent *c, KelInt type) {
    KEL_ASSERT(c);
    c->type = type;
}

// Gives access to the component's own list and not to a copy, so later changes to the component
// show through the pointer.
const KelVector_KelTransportAddress *KelComponentGetAddressList(const KelComponent *c) {
    KEL_ASSERT(c);
    return &c->addressList;
}

KelBool KelComponentSetAddressList(KelComponent *c, const KelVector_KelTransportAddress *addressList) {
    KEL_ASSERT(c);
    return KelVectorAssign(&c->addressList, addressList) != nullptr;
}

KelBool KelComponentAddAddress(KelComponent *c, const KelTransportAddress *address) {
    KEL_ASSERT(c);
    return KelVectorPushBack(&c->addressList, address);
}

// The empty check comes first because an empty list has no front element. The result points into
// the list, so do not keep it while the list is changed.
const KelTransportAddress *KelComponentGetFirstAddress(const KelComponent *c) {
    KEL_ASSERT(c);
    return KelVectorEmpty(&c->addressList) ? nullptr : KelVectorFrontConst(&c->addressList);
}

// Creates the description on the first call and updates it on later ones.
KelBool KelComponentSetEncryptionCStr(KelComponent *c, const char *method, const char *mode, KelInt keyLength) {
    KEL_ASSERT(c);
    KelEncryptDescription *d = EnsureDescription(&c->encryptDescription, method, KelStrLen(method), c->allocator);
    if (d == nullptr) {
        return false;
    }
    // A null mode means "leave it as it is". After a call with "aes", "ctr" and 16, a call with
    // "aes", null and 32 keeps the mode "ctr" and changes the key length to 32.
    if (mode != nullptr) {
        DescriptionSetMode(d, mode, KelStrLen(mode));
    }
    d->keyLength = keyLength;
    return true;
}

KelBool KelComponentSetEncryption(KelComponent *c, const KelString *method, const KelString *mode, KelInt keyLength) {
    KEL_ASSERT(c);
    KelEncryptDescription *d =
        EnsureDescription(&c->encryptDescription, KelStringGetCStr(method), method->length, c->allocator);
    // Returns before the key length is touched, so a description that already exists keeps its old
    // length.
    if (d == nullptr) {
        return false;
    }
    if (mode != nullptr) {
        DescriptionSetMode(d, KelStringGetCStr(mode), mode->length);
    }
    d->keyLength = keyLength;
    return true;
}

// Works like the encryption setter, with a tag length in addition.
KelBool KelComponentSetAuthenticationCStr(KelComponent *c, const char *method, const char *mode, KelInt keyLength,
                                          KelInt tagLength) {
    KEL_ASSERT(c);
    KelAuthDescription *d = EnsureDescription(&c->authDescription, method, KelStrLen(method), c->allocator);
    if (d == nullptr) {
        return false;
    }
    if (mode != nullptr) {
        DescriptionSetMode(d, mode, KelStrLen(mode));
    }
    // Both lengths are overwritten on each successful call, so a caller that wants to change one
    // must pass the current value of the other.
    d->keyLength = keyLength;
    d->tagLength = tagLength;
    return true;
}

KelBool KelComponentSetAuthentication(KelComponent *c, const KelString *method, const KelString *mode,
                                      KelInt keyLength, KelInt tagLength) {
    KEL_ASSERT(c);
    KelAuthDescription *d =
        EnsureDescription(&c->authDescription, KelStringGetCStr(method), method->length, c->allocator);
    if (d == nullptr) {
        return false;
    }
    // As in the variant for C strings, null keeps any mode that was set earlier.
    if (mode != nullptr) {
        DescriptionSetMode(d, KelStringGetCStr(mode), mode->length);
    }
    d->keyLength = keyLength;
    d->tagLength = tagLength;
    return true;
}

// Null when no encryption was set. The component still owns the record, so the caller must not
// free it.
const KelEncryptDescription *KelComponentGetEncryptDescription(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->encryptDescription;
}

const KelString *KelComponentGetEncryptionMethod(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->encryptDescription ? &c->encryptDescription->method : nullptr;
}

const char *KelComponentGetEncryptionMethodCStr(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->encryptDescription ? KelStringGetCStr(&c->encryptDescription->method) : nullptr;
}

// Null has two causes here: there is no description, or there is one whose mode was never set.
const KelString *KelComponentGetEncryptionMode(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->encryptDescription ? KelEncryptDescriptionGetMode(c->encryptDescription) : nullptr;
}

const char *KelComponentGetEncryptionModeCStr(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->encryptDescription ? KelEncryptDescriptionGetModeCStr(c->encryptDescription) : nullptr;
}

// Returns 0 without a description, which looks the same as a stored length of 0.
// KelComponentGetEncryptDescription tells the two apart.
KelInt KelComponentGetEncryptionKeyLength(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->encryptDescription ? c->encryptDescription->keyLength : 0;
}

const KelAuthDescription *KelComponentGetAuthDescription(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->authDescription;
}

const KelString *KelComponentGetAuthenticationMethod(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->authDescription ? &c->authDescription->method : nullptr;
}

const char *KelComponentGetAuthenticationMethodCStr(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->authDescription ? KelStringGetCStr(&c->authDescription->method) : nullptr;
}

// Null only when there is no description. One without a mode yields its default-constructed
// string, so this differs from the encryption getter.
const KelString *KelComponentGetAuthenticationMode(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->authDescription ? &c->authDescription->mode : nullptr;
}

const char *KelComponentGetAuthenticationModeCStr(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->authDescription ? KelStringGetCStr(&c->authDescription->mode) : nullptr;
}

KelInt KelComponentGetAuthenticationKeyLength(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->authDescription ? c->authDescription->keyLength : 0;
}

// As with the key lengths, 0 can mean either no description or a tag length of 0.
KelInt KelComponentGetAuthenticationTagLength(const KelComponent *c) {
    KEL_ASSERT(c);
    return c->authDescription ? c->authDescription->tagLength : 0;
}
