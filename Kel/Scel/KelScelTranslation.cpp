/*
 * Converts session descriptions in both directions between the SCEL records and the generic
 * objects for connections, components, addresses, media, sources and keys. Each direction starts
 * at the capabilities and descends level by level, with the smaller records handled by file-local
 * helpers. A conversion that fails destroys what it had built and returns null or false, so a
 * caller destroys only what it got back. Reading gives up on most bad parts, while writing usually
 * leaves a bad item out and carries on. Absence is a null pointer on the SCEL side and a flag or a
 * zero on the generic side.
 */
#include "Kel/Scel/KelScelTranslation.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Transport/KelSocketAddress.h"
#include "Kel/Utils/KelBase64.h"

// Holds -1 until the category is registered. The reader of connections logs under it when it
// leaves a medium out.
KelInt kelScelTranslationLogCategory = -1;

// Reports success whatever the registration returned, so a category that cannot be registered does
// not stop the module from starting.
KelBool KelScelTranslationInitializeLog_(void) {
    kelScelTranslationLogCategory = KelLogRegisterCategory("KelScelTranslation", "SCEL translation");
    return true;
}

namespace {

// The longest address text carried (a buffer of 256 with its terminator).
constexpr KelSizeT kAddressTextSize = 256;

// A repeated member that is absent reads as an empty list.
template <typename T>
const KelVector<T> *Items(const KelVector<T> *v) {
    // Static, because callers keep using the pointer after the call returns. There is one shared
    // list per item type, so it must stay empty; the const result keeps callers from adding to it.
    static const KelVector<T> empty{};
    return v != nullptr ? v : &empty;
}

// Collects converted items and hands them to a record's setter, which also
// marks the member present.
template <typename T>
struct Collected {
    // Owned by this holder: the destructor releases the list on each way out of the scope, early
    // returns and continues included, so the code that fills it must not destroy it as well.
    KelVector<T> items;
    explicit Collected(KelAllocator *allocator) { KelVectorConstructDefault(&items, allocator); }
    ~Collected() { KelVectorDestruct(&items); }
    // Copying is off, since two holders of one list would destroy the same storage twice.
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;
};

// Any type other than KEL_COMPONENT_RTCP is written as "RTP", so this direction has no failure to
// report.
const char *ComponentTypeStr(KelInt type) { return type == KEL_COMPONENT_RTCP ? "RTCP/AVPF" : "RTP"; }

// The match is exact and case-sensitive: "RTCP" alone gives false. On false *type is left unset,
// so callers must test the result before they use it.
KelBool ComponentTypeFromStr(const char *text, KelInt *type) {
    if (std::strcmp(text, "RTP") == 0) {
        *type = KEL_COMPONENT_RTP;
        return true;
    }
    if (std::strcmp(text, "RTCP/AVPF") == 0) {
        *type = KEL_COMPONENT_RTCP;
        return true;
    }
    return false;
}

// The description's connection mode by the SCEL enumeration index
// ("Passive", "Active", "Simultaneous Open").
KelBool ConnectionModeToScel(KelTransportAddressConnectionMode mode, KelScelConnectionMode *out) {
    // There is no default case, so a value outside the three enumerators falls through to the
    // false below and *out stays unset.
    switch (mode) {
        case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive: *out = 0; return true;
        case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active: *out = 1; return true;
        case KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen: *out = 2; return true;
    }
    return false;
}

// The inverse of ConnectionModeToScel. The two switches must keep the same pairs, or an address
// would change its mode when written and read again. Any index other than 0, 1 and 2 is refused.
KelBool ConnectionModeFromScel(KelScelConnectionMode mode, KelTransportAddressConnectionMode *out) {
    switch (mode) {
        case 0: *out = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Passive; return true;
        case 1: *out = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_Active; return true;
        case 2: *out = KEL_TRANSPORT_ADDRESS_CONNECTION_MODE_SimultaneousOpen; return true;
        default: return false;
    }
}

// Takes the allocator from the name string of the record, so callers need not pass one and the
// property is built with the allocator that the record's name uses.
KelProperty *PropertyFromScel(KelProperty *p, const KelScelProperty *scel) {
    return KelPropertyConstructCStr(p, KelScelPropertyGetName(scel), KelScelPropertyGetValue(scel),
                                    scel->name.allocator);
}

// Converts every SCEL property of a list into a list of properties; one
// that fails is left out. False only when the list cannot grow.
KelBool PropertiesFromScel(KelVector_KelProperty *out, const KelVector<KelScelProperty> *in) {
    for (const KelScelProperty *p = in->begin; p != in->end; ++p) {
        KelProperty property;
        if (PropertyFromScel(&property, p) == nullptr) {
            continue;
        }
        // The result is saved first because the temporary must be destroyed whether or not the
        // push worked. The other conversion loops in this file follow the same order.
        KelBool pushed = KelVectorPushBack(out, &property);
        KelPropertyDestruct(&property);
        // Properties pushed before the failure stay in out; the caller releases them by destroying
        // the object that holds the list.
        if (!pushed) {
            return false;
        }
    }
    return true;
}

// The SCEL list of a list of properties; a property that does not convert is
// left out. Null when the list itself cannot be built.
KelVector<KelScelProperty> *PropertiesToScel(KelVector<KelScelProperty> *out, const KelVector_KelProperty *in,
                                             KelAllocator *allocator) {
    // Constructs out itself, unlike PropertiesFromScel, which appends to a list that already
    // exists. After null there is nothing to destroy; otherwise the caller must destroy the list.
    if (KelVectorConstructDefault(out, allocator) == nullptr) {
        return nullptr;
    }
    for (const KelProperty *p = in->begin; p != in->end; ++p) {
        KelScelProperty scel;
        if (KelScelPropertyConstruct(&scel, KelPropertyGetNameCStr(p), KelPropertyGetValueCStr(p), allocator) ==
            nullptr) {
            continue;
        }
        KelVectorPushBack(out, &scel);
        KelScelPropertyDestruct(&scel);
    }
    return out;
}

KelFeedbackMessage *FeedbackMessageFromScel(KelFeedbackMessage *f, const KelScelFeedbackMessage *scel,
                                            KelAllocator *allocator) {
    if (KelFeedbackMessageConstruct(f, KelScelFeedbackMessageGetName(scel), allocator) == nullptr) {
        return nullptr;
    }
    const KelVector<KelScelProperty> *attributes = Items(KelScelFeedbackMessageGetAttributesConst(scel));
    for (const KelScelProperty *p = attributes->begin; p != attributes->end; ++p) {
        KelProperty property;
        // Stricter than PropertiesFromScel: one attribute that fails gives up the whole message,
        // so no message comes back with only part of its parameters. Whether the loss of the
        // message matters is decided in FeedbackMessagesFromScel.
        if (PropertyFromScel(&property, p) == nullptr) {
            KelFeedbackMessageDestruct(f);
            return nullptr;
        }
        KelBool pushed = KelVectorPushBack(&f->params, &property);
        KelPropertyDestruct(&property);
        if (!pushed) {
            KelFeedbackMessageDestruct(f);
            return nullptr;
        }
    }
    return f;
}

KelScelFeedbackMessage *FeedbackMessageToScel(KelScelFeedbackMessage *scel, const KelFeedbackMessage *f,
                                              KelAllocator *allocator) {
    if (KelScelFeedbackMessageConstruct(scel, KelFeedbackMessageGetName(f), allocator) == nullptr) {
        return nullptr;
    }
    KelVector<KelScelProperty> attributes;
    // If the list cannot be built, the message is still returned, only without attributes. An
    // empty parameter list is set all the same and marks the member present.
    if (PropertiesToScel(&attributes, KelFeedbackMessageGetParams(f), allocator) != nullptr) {
        KelScelFeedbackMessageSetAttributes(scel, &attributes);
        KelVectorDestruct(&attributes);
    }
    return scel;
}

// Reads a list of feedback messages; one that fails is left out when
// tolerant, else fails the whole list.
KelBool FeedbackMessagesFromScel(KelVector_KelFeedbackMessage *out, const KelVector<KelScelFeedbackMessage> *in,
                                 KelBool tolerant, KelAllocator *allocator) {
    for (const KelScelFeedbackMessage *m = in->begin; m != in->end; ++m) {
        KelFeedbackMessage f;
        if (FeedbackMessageFromScel(&f, m, allocator) == nullptr) {
            // Media pass true and connections pass false, so the same bad message costs a medium
            // just that message but makes a connection fail.
            if (tolerant) {
                continue;
            }
            return false;
        }
        KelBool pushed = KelVectorPushBack(out, &f);
        KelFeedbackMessageDestruct(&f);
        if (!pushed) {
            return false;
        }
    }
    return true;
}

// Appends to out, which the caller must have constructed; both callers pass the list of a
// Collected holder.
void FeedbackMessagesToScel(KelVector<KelScelFeedbackMessage> *out, const KelVector_KelFeedbackMessage *in,
                            KelAllocator *allocator) {
    for (const KelFeedbackMessage *f = in->begin; f != in->end; ++f) {
        KelScelFeedbackMessage scel;
        if (FeedbackMessageToScel(&scel, f, allocator) == nullptr) {
            continue;
        }
        KelVectorPushBack(out, &scel);
        KelScelFeedbackMessageDestruct(&scel);
    }
}

KelExtensionHeader *ExtensionHeaderFromScel(KelExtensionHeader *h, const KelScelRtpExtensionHeader *scel,
                                            KelAllocator *allocator) {
    if (KelExtensionHeaderConstruct(h, KelScelRtpExtensionHeaderGetUri(scel),
                                    static_cast<KelInt>(*KelScelRtpExtensionHeaderGetId(scel)), allocator) == nullptr) {
        return nullptr;
    }
    const KelScelDirection *direction = KelScelRtpExtensionHeaderGetDirectionAttribute(scel);
    if (direction != nullptr) {
        // Directions 0 to 3 carry the same numbers on both sides. A larger one becomes 0, so 2
        // stays 2 and 7 turns into 0. Without the attribute the direction stays as the constructor
        // set it.
        KelExtensionHeaderSetDirection(h, *direction <= 3 ? static_cast<KelInt>(*direction) : 0);
    }
    return h;
}

KelScelRtpExtensionHeader *ExtensionHeaderToScel(KelScelRtpExtensionHeader *scel, const KelExtensionHeader *h,
                                                 KelAllocator *allocator) {
    if (KelScelRtpExtensionHeaderConstruct(scel, KelExtensionHeaderGetUriCStr(h),
                                           static_cast<KelUint>(KelExtensionHeaderGetId(h)), allocator) == nullptr) {
        return nullptr;
    }
    KelInt direction = KelExtensionHeaderGetDirection(h);
    // The generic value is signed, so both ends are checked: -1 and 4 are both written as 0. The
    // attribute is written even when the direction is 0.
    KelScelRtpExtensionHeaderSetDirectionAttribute(
        scel, direction >= 0 && direction <= 3 ? static_cast<KelScelDirection>(direction) : 0);
    return scel;
}

KelEncryptDescription *EncryptionFromScel(KelEncryptDescription *d, const KelScelEncryption *scel,
                                          KelAllocator *allocator) {
    if (KelEncryptDescriptionConstructCStr(d, KelScelEncryptionGetMethod(scel), allocator) == nullptr) {
        return nullptr;
    }
    const char *mode = KelScelEncryptionGetMode(scel);
    // A missing mode is allowed and leaves the description without one. A mode that cannot be
    // stored is a failure, and as d is already constructed by then, it has to be destroyed before
    // null is returned.
    if (mode != nullptr && !KelEncryptDescriptionSetModeCStr(d, mode)) {
        KelEncryptDescriptionDestruct(d);
        return nullptr;
    }
    // A missing length leaves what the constructor set. The writer in
    // KelScelComponentConstructFromGeneric matches this by leaving out a length of 0.
    if (const KelUint *length = KelScelEncryptionGetKeyLength(scel)) {
        KelEncryptDescriptionSetKeyLength(d, static_cast<KelInt>(*length));
    }
    return d;
}

// Works like EncryptionFromScel, with a tag length besides. After null the contents of d are
// already gone, but the memory of d still belongs to the caller, who must free it.
KelAuthDescription *AuthenticationFromScel(KelAuthDescription *d, const KelScelAuthentication *scel,
                                           KelAllocator *allocator) {
    if (KelAuthDescriptionConstructCStr(d, KelScelAuthenticationGetMethod(scel), allocator) == nullptr) {
        return nullptr;
    }
    const char *mode = KelScelAuthenticationGetMode(scel);
    if (mode != nullptr && !KelAuthDescriptionSetModeCStr(d, mode)) {
        KelAuthDescriptionDestruct(d);
        return nullptr;
    }
    if (const KelUint *length = KelScelAuthenticationGetKeyLength(scel)) {
        KelAuthDescriptionSetKeyLength(d, static_cast<KelInt>(*length));
    }
    if (const KelUint *length = KelScelAuthenticationGetTagLength(scel)) {
        KelAuthDescriptionSetTagLength(d, static_cast<KelInt>(*length));
    }
    return d;
}

KelSrtp *SrtpFromScel(KelSrtp *s, const KelScelSrtp *scel, KelAllocator *allocator) {
    if (KelSrtpConstruct(s, allocator) == nullptr) {
        return nullptr;
    }
    const KelVector<KelScelMasterKey> *keys = Items(KelScelSrtpGetKeysConst(scel));
    for (const KelScelMasterKey *k = keys->begin; k != keys->end; ++k) {
        KelMasterKey key;
        // One unusable key fails the whole set, so a connection is never built with fewer keys
        // than its description lists. The keys inserted so far are in s, which is why s is
        // destroyed here.
        if (KelMasterKeyConstructFromScel(&key, k, allocator) == nullptr) {
            KelSrtpDestruct(s);
            return nullptr;
        }
        KelBool inserted = KelSrtpInsertMasterKey(s, &key);
        KelMasterKeyDestruct(&key);
        if (!inserted) {
            KelSrtpDestruct(s);
            return nullptr;
        }
    }
    return s;
}

KelScelSrtp *SrtpToScel(KelScelSrtp *scel, const KelSrtp *s, KelAllocator *allocator) {
    if (KelScelSrtpConstruct(scel, allocator) == nullptr) {
        return nullptr;
    }
    KelVector<KelScelMasterKey> keys;
    // scel is already constructed at this point, so a failure to set up the list has to destroy it
    // before returning.
    if (KelVectorConstructDefault(&keys, allocator) == nullptr) {
        KelScelSrtpDestruct(scel);
        return nullptr;
    }
    const KelVector_KelMasterKey *in = KelSrtpGetMasterKeys(s);
    for (const KelMasterKey *k = in->begin; k != in->end; ++k) {
        KelScelMasterKey key;
        // Writing is more lenient than SrtpFromScel: a key that cannot be converted is left out
        // and the others are still written.
        if (KelScelMasterKeyConstructFromGeneric(&key, k, allocator) == nullptr) {
            continue;
        }
        KelVectorPushBack(&keys, &key);
        KelScelMasterKeyDestruct(&key);
    }
    // Set even when no key was converted, so the record then carries an empty list rather than an
    // absent one.
    KelScelSrtpSetKeys(scel, &keys);
    KelVectorDestruct(&keys);
    return scel;
}

// Appends the converted form of each item of in to out. A convert that returns null must leave
// nothing in value to clean up, because destroy runs only for values that were built.
template <typename T, typename Scel, typename Convert>
KelBool ListFromScel(KelVector<T> *out, const KelVector<Scel> *in, void (*destroy)(T *), Convert convert) {
    // Room is asked for once, before the loop. With 2 items already in out and 3 in the input,
    // this reserves 5.
    if (!KelVectorReserve(out, KelVectorSize(out) + static_cast<KelSizeT>(in->end - in->begin))) {
        return false;
    }
    for (const Scel *item = in->begin; item != in->end; ++item) {
        T value;
        // The first failure ends the run, and the items converted before it stay in out.
        // KelSessionCapabilitiesConstructFromScel, which owns the list, releases them by
        // destroying the capabilities.
        if (convert(&value, item) == nullptr) {
            return false;
        }
        KelBool pushed = KelVectorPushBack(out, &value);
        destroy(&value);
        if (!pushed) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Only index 0 reads as AVPF; any other index reads as AVP, so an unknown profile is not reported
// as an error.
KelProfile KelProfileFromScel(KelScelProfile profile) { return profile == 0 ? KEL_PROFILE_AVPF : KEL_PROFILE_AVP; }

// Keeps the numbers of KelProfileFromScel: AVPF is 0 and any other profile is 1, so AVPF and AVP
// both survive being written and read again.
KelScelProfile KelProfileToScel(KelProfile profile) { return profile == KEL_PROFILE_AVPF ? 0 : 1; }

// Constructs address only when it returns true; after false the caller must not destroy it. The
// transport is looked up by name in transports, so the result also depends on which transports are
// registered there.
KelBool KelScelTranslateToTransportAddress(KelTransportAddress *address, const KelScelAddress *scel,
                                           KelTransportManager *transports, KelAllocator *allocator) {
    // The address text is parsed for a particular transport, so without a transport name there is
    // nothing to parse it with and the address is refused.
    const char *name = KelScelAddressGetTransportAttribute(scel);
    if (name == nullptr) {
        return false;
    }
    KelTransport *transport = KelTransportManagerGetTransport(transports, name);
    if (transport == nullptr) {
        return false;
    }
    const KelString *value = &scel->value;
    if (KelTransportAddressConstructFromString(address, transport, KelStringGetCStr(value),
                                               value->length) == nullptr) {
        return false;
    }
    // From here on address is constructed, so a failure clears ok instead of returning. The later
    // steps are then skipped, and the single exit at the end destroys the address.
    KelBool ok = true;
    if (const char *foundation = KelScelAddressGetFoundationAttribute(scel)) {
        KelString text;
        ok = KelStringConstructCStr(&text, foundation, allocator) != nullptr;
        if (ok) {
            // The string is a temporary and is destroyed whether or not the foundation could be
            // set; ok keeps the outcome.
            ok = KelTransportAddressSetFoundation(address, &text, allocator);
            KelStringDestruct(&text);
        }
    }
    if (ok) {
        if (const KelUint *priority = KelScelAddressGetPriorityAttribute(scel)) {
            KelTransportAddressSetPriority(address, *priority);
        }
    }
    if (ok) {
        if (const char *typeText = KelScelAddressGetTypeAttribute(scel)) {
            KelTransportAddressType type;
            // The order matters: type has a value only after a successful parse, and && keeps the
            // setter from running without one.
            ok = KelTransportAddressTypeParseString(typeText, &type) && KelTransportAddressSetType(address, type);
        }
    }
    if (ok) {
        if (const char *related = KelScelAddressGetRelatedAttribute(scel)) {
            KelSocketAddress socketAddress;
            // A related address that does not parse fails the whole address, as a bad type or
            // connection mode does; only a missing attribute is passed over.
            ok = KelSocketAddressConstructCStr(&socketAddress, related) != nullptr &&
                 KelTransportAddressSetRelatedAddress(address, &socketAddress);
        }
    }
    if (ok) {
        if (const KelScelConnectionMode *mode = KelScelAddressGetConnectionModeAttribute(scel)) {
            KelTransportAddressConnectionMode m;
            ok = ConnectionModeFromScel(*mode, &m) && KelTransportAddressSetConnectionMode(address, m);
        }
    }
    if (ok) {
        // There are three cases: a true attribute sets the flag, a false one clears it, and a
        // missing one leaves the flags as construction left them.
        if (const KelBool *isDefault = KelScelAddressGetDefaultAddrAttribute(scel)) {
            if (*isDefault) {
                address->flags |= KEL_TRANSPORT_ADDRESS_DEFAULT;
            } else {
                // The cast brings the complement back to the 16 bits of the flags; the other flags
                // keep their values.
                address->flags &= static_cast<KelUint16>(~KEL_TRANSPORT_ADDRESS_DEFAULT);
            }
        }
    }
    if (!ok) {
        KelTransportAddressDestruct(address);
    }
    return ok;
}

// The inverse of KelScelTranslateToTransportAddress. scel is constructed only when this returns
// true, so callers destroy it in that case alone.
KelBool KelScelTranslateTransportAddress(KelScelAddress *scel, const KelTransportAddress *address,
                                         KelAllocator *allocator) {
    KelTransport *transport = KelTransportAddressGetTransport(address);
    char text[kAddressTextSize] = "";
    KelSizeT length = 0;
    // The transport's own formatter has priority; without one, the socket address is printed. If
    // there is neither, the text stays empty with length 0 and the record is still built from it.
    if (transport->plugIn->GetAddressAsString != nullptr) {
        length = transport->plugIn->GetAddressAsString(transport, address, text, sizeof(text));
    } else if (const KelSocketAddress *socketAddress = KelTransportAddressGetAddress(address)) {
        length = KelSocketAddressAsStr(socketAddress, text, sizeof(text));
    }
    // A length equal to the buffer size is refused too, because the terminator needs a byte: 255
    // characters pass, 256 do not. This comes before the construction, so returning needs no
    // cleanup.
    if (length >= sizeof(text)) {
        return false;
    }
    if (KelScelAddressConstruct(scel, text, allocator) == nullptr) {
        return false;
    }
    // The reader refuses an address that has no transport name, so failing to set the name gives
    // up the whole address. From here on failures go through ok, as scel now has to be destroyed.
    KelBool ok = KelScelAddressSetTransportAttribute(scel, KelTransportGetName(transport)) != nullptr;
    if (ok) {
        if (const KelString *foundation = KelTransportAddressGetFoundation(address)) {
            ok = KelScelAddressSetFoundationAttribute(scel, KelStringGetCStr(foundation)) != nullptr;
        }
    }
    if (ok) {
        if (const KelUint32 *priority = KelTransportAddressGetPriority(address)) {
            KelScelAddressSetPriorityAttribute(scel, *priority);
        }
    }
    if (ok) {
        if (const KelTransportAddressType *type = KelTransportAddressGetType(address)) {
            const char *typeText = KelTransportAddressTypeGetString(*type);
            // A type that has no text gives up the address. The null test stands first so that the
            // setter is not called with a missing text.
            ok = typeText != nullptr && KelScelAddressSetTypeAttribute(scel, typeText) != nullptr;
        }
    }
    if (ok) {
        if (const KelSocketAddress *related = KelTransportAddressGetRelatedAddress(address)) {
            char relatedText[kAddressTextSize];
            // The related address has the same limit as the main one: text that does not fit with
            // its terminator is not written in shortened form but fails the address.
            ok = KelSocketAddressAsStr(related, relatedText, sizeof(relatedText)) < sizeof(relatedText) &&
                 KelScelAddressSetRelatedAttribute(scel, relatedText) != nullptr;
        }
    }
    if (ok) {
        if (const KelTransportAddressConnectionMode *mode = KelTransportAddressGetConnectionMode(address)) {
            KelScelConnectionMode m;
            ok = ConnectionModeToScel(*mode, &m);
            if (ok) {
                KelScelAddressSetConnectionModeAttribute(scel, m);
            }
        }
    }
    // Written only when the flag is set, so a record never says false here. The reader treats the
    // missing attribute as no instruction and keeps the flags from construction.
    if (ok && (address->flags & KEL_TRANSPORT_ADDRESS_DEFAULT) != 0) {
        KelScelAddressSetDefaultAddrAttribute(scel, true);
    }
    if (!ok) {
        KelScelAddressDestruct(scel);
    }
    return ok;
}

// Decodes salt and key into temporary vectors and builds k from them. k is constructed only when
// the result is not null; the vectors are released on success and on failure alike.
KelMasterKey *KelMasterKeyConstructFromScel(KelMasterKey *k, const KelScelMasterKey *scel, KelAllocator *allocator) {
    const char *saltText = KelScelMasterKeyGetSalt(scel);
    const char *keyText = KelScelMasterKeyGetKey(scel);
    // Base64 gives three bytes for every four characters.
    KelSizeT saltRoom = std::strlen(saltText) / 4 * 3;
    KelSizeT keyRoom = std::strlen(keyText) / 4 * 3;
    KelVector<KelUint8> salt;
    KelVector<KelUint8> key;
    if (KelVectorConstructDefault(&salt, allocator) == nullptr) {
        return nullptr;
    }
    // Each vector is constructed on its own, so when the second one fails the first must be
    // released by hand before returning.
    if (KelVectorConstructDefault(&key, allocator) == nullptr) {
        KelVectorDestruct(&salt);
        return nullptr;
    }
    KelSizeT saltLength = 0;
    KelSizeT keyLength = 0;
    KelUint8 zero = 0;
    // The decoder writes through bare pointers, so both vectors get their size before it runs, and
    // && keeps that order. A text of 24 characters gives room for 18 bytes and a vector of 19. The
    // real count comes back in saltLength and keyLength, and that count, not the vector's size, is
    // what the master key is built with.
    KelBool ok = KelVectorResize(&salt, saltRoom + 1, &zero) && KelVectorResize(&key, keyRoom + 1, &zero) &&
                 KelBase64Decode(saltText, salt.begin, &saltLength) && KelBase64Decode(keyText, key.begin, &keyLength);
    KelMasterKey *result = nullptr;
    if (ok && KelMasterKeyConstruct(k, salt.begin, static_cast<KelInt>(saltLength), key.begin,
                                    static_cast<KelInt>(keyLength), allocator) != nullptr) {
        result = k;
        // The identifier is optional, but one that cannot be stored fails the key. k is then
        // destroyed and result set back to null, without returning, so that the vectors are still
        // released below.
        if (const KelScelMkiData *mki = KelScelMasterKeyGetMkiData(scel)) {
            if (!KelMasterKeySetMkiData(k, KelScelMkiDataGetMki(mki),
                                        static_cast<KelInt>(*KelScelMkiDataGetLength(mki)))) {
                KelMasterKeyDestruct(k);
                result = nullptr;
            }
        }
        if (result != nullptr) {
            // A missing value reads as 0 and the writer leaves 0 out, so on the generic side
            // absent and zero are the same thing.
            const KelUint *rate = KelScelMasterKeyGetKeyDerivationRate(scel);
            const KelUint *window = KelScelMasterKeyGetReplayWindowSize(scel);
            const KelUint *lifeTime = KelScelMasterKeyGetLifeTime(scel);
            KelMasterKeySetKeyDerivationRate(k, rate != nullptr ? static_cast<KelInt>(*rate) : 0);
            KelMasterKeySetReplayWindowSize(k, window != nullptr ? static_cast<KelInt>(*window) : 0);
            KelMasterKeySetLifeTime(k, lifeTime != nullptr ? static_cast<KelInt>(*lifeTime) : 0);
        }
    }
    KelVectorDestruct(&key);
    KelVectorDestruct(&salt);
    return result;
}

KelScelMasterKey *KelScelMasterKeyConstructFromGeneric(KelScelMasterKey *scel, const KelMasterKey *k,
                                                       KelAllocator *allocator) {
    KelSizeT saltLength = static_cast<KelSizeT>(KelMasterKeyGetSaltLength(k));
    KelSizeT keyLength = static_cast<KelSizeT>(KelMasterKeyGetKeyLength(k));
    // Base64 writes four characters for each three bytes or part of three, and one more byte holds
    // the terminator. A 14-byte salt takes (14 + 2) / 3 = 5 groups, so 20 + 1 = 21 bytes; a
    // 16-byte key takes 6 groups, so 25 bytes.
    KelSizeT saltSize = (saltLength + 2) / 3 * 4 + 1;
    KelSizeT keySize = (keyLength + 2) / 3 * 4 + 1;
    char *saltText = static_cast<char *>(KelAllocatorAllocate(allocator, saltSize));
    // The key text is allocated only if the salt text was, so a keyText that is not null means
    // that both buffers exist.
    char *keyText = saltText != nullptr ? static_cast<char *>(KelAllocatorAllocate(allocator, keySize)) : nullptr;
    KelScelMasterKey *result = nullptr;
    if (keyText != nullptr) {
        KelBase64Encode(KelMasterKeyGetSalt(k), saltLength, saltText);
        KelBase64Encode(KelMasterKeyGetKey(k), keyLength, keyText);
        if (KelScelMasterKeyConstruct(scel, saltText, keyText, allocator) != nullptr) {
            result = scel;
            // The flag decides whether an identifier is written, not its length. If it cannot be
            // written the whole key is given up, rather than written without the identifier.
            if (k->hasMki) {
                KelScelMkiData mki;
                if (KelScelMkiDataConstruct(&mki, KelMasterKeyGetMkiCStr(k),
                                            static_cast<KelUint>(KelMasterKeyGetMkiLength(k)), allocator) == nullptr) {
                    KelScelMasterKeyDestruct(scel);
                    result = nullptr;
                } else {
                    if (KelScelMasterKeySetMkiData(scel, &mki) == nullptr) {
                        KelScelMasterKeyDestruct(scel);
                        result = nullptr;
                    }
                    // Reached whether or not the identifier could be set: the local record is
                    // destroyed in both cases, and only scel depends on the outcome.
                    KelScelMkiDataDestruct(&mki);
                }
            }
            if (result != nullptr) {
                // Zero means unset here and in the two members below, so it is left out;
                // KelMasterKeyConstructFromScel turns the missing member back into 0.
                if (KelInt rate = KelMasterKeyGetKeyDerivationRate(k); rate != 0) {
                    KelScelMasterKeySetKeyDerivationRate(scel, static_cast<KelUint>(rate));
                }
                if (KelInt window = KelMasterKeyGetReplayWindowSize(k); window != 0) {
                    KelScelMasterKeySetReplayWindowSize(scel, static_cast<KelUint>(window));
                }
                if (KelInt lifeTime = KelMasterKeyGetLifeTime(k); lifeTime != 0) {
                    KelScelMasterKeySetLifeTime(scel, static_cast<KelUint>(lifeTime));
                }
            }
        }
    }
    // Both texts are temporaries, released on success too. The allocator is given the size along
    // with the pointer, so saltSize and keySize must stay as they were at allocation.
    if (keyText != nullptr) {
        KelAllocatorDeallocate(allocator, keyText, keySize);
    }
    if (saltText != nullptr) {
        KelAllocatorDeallocate(allocator, saltText, saltSize);
    }
    return result;
}

KelMedia *KelMediaConstructFromScel(KelMedia *m, const KelScelMedia *scel, KelAllocator *allocator) {
    // The payload type is not checked here. KelConnectionConstructFromScel leaves out media with a
    // type of 128 or more before it calls this.
    if (KelMediaConstruct(m, *KelScelMediaGetIdAttribute(scel), KelScelMediaGetNameAttribute(scel), allocator) ==
        nullptr) {
        return nullptr;
    }
    const KelVector<KelUint> *bindings = KelScelMediaGetBindingsConst(scel);
    // Absent bindings are not the same as an empty list: the setter runs only if the record has
    // the member, so a medium without it stays without bindings.
    if (bindings != nullptr) {
        KelVector_KelUint copy;
        if (KelVectorConstructCopy(&copy, bindings) == nullptr) {
            KelMediaDestruct(m);
            return nullptr;
        }
        // The copy is destroyed on both outcomes, so the result is kept first and tested after.
        KelBool set = KelMediaSetBindings(m, &copy);
        KelVectorDestruct(&copy);
        if (!set) {
            KelMediaDestruct(m);
            return nullptr;
        }
    }
    // Both lists are filled in place inside m, so destroying m releases whatever was added before
    // a failure. Messages and properties that do not convert are skipped; only a list that cannot
    // grow fails the medium.
    if (!FeedbackMessagesFromScel(&m->feedbackMessages, Items(KelScelMediaGetFeedbackMessagesConst(scel)), true,
                                  allocator) ||
        !PropertiesFromScel(&m->properties, Items(KelScelMediaGetPropertiesConst(scel)))) {
        KelMediaDestruct(m);
        return nullptr;
    }
    if (const KelInt *clockRate = KelScelMediaGetClockRate(scel)) {
        // The record holds the clock rate as a signed number and the medium as an unsigned one,
        // hence the cast here and the opposite one in KelScelMediaConstructFromGeneric.
        KelMediaSetClockRate(m, static_cast<KelUint>(*clockRate));
    }
    if (const KelUint *channels = KelScelMediaGetChannels(scel)) {
        KelMediaSetNumberOfChannels(m, *channels);
    }
    if (const KelUint *apt = KelScelMediaGetApt(scel)) {
        KelMediaSetAssociatedPayloadType(m, *apt);
    }
    return m;
}

KelScelMedia *KelScelMediaConstructFromGeneric(KelScelMedia *scel, const KelMedia *m, KelAllocator *allocator) {
    // Only media with RTP payload types reach here: reading leaves others out.
    if (KelMediaGetPayloadType(m) >= 128) {
        return nullptr;
    }
    if (KelScelMediaConstruct(scel, KelMediaGetPayloadType(m), KelMediaGetCodecMimeTypeCStr(m), allocator) ==
        nullptr) {
        return nullptr;
    }
    // Bindings are written whole or the medium is given up. Feedback messages and properties below
    // are treated more loosely: an item that cannot be converted is dropped and the medium is
    // kept.
    if (const KelVector_KelUint *bindings = KelMediaGetBindings(m)) {
        if (KelScelMediaSetBindings(scel, bindings) == nullptr) {
            KelScelMediaDestruct(scel);
            return nullptr;
        }
    }
    {
        // The block limits the holder's life, so the collected messages are released as soon as
        // they have been handed to the record.
        Collected<KelScelFeedbackMessage> feedback(allocator);
        FeedbackMessagesToScel(&feedback.items, KelMediaGetFeedbackMessagesConst(m), allocator);
        KelScelMediaSetFeedbackMessages(scel, &feedback.items);
    }
    KelVector<KelScelProperty> properties;
    if (PropertiesToScel(&properties, &m->properties, allocator) != nullptr) {
        KelScelMediaSetProperties(scel, &properties);
        KelVectorDestruct(&properties);
    }
    // A clock rate of 0 is not written, which leaves the member absent; on reading, an absent
    // member leaves the rate alone.
    if (KelMediaGetClockRate(m) != 0) {
        KelScelMediaSetClockRate(scel, static_cast<KelInt>(KelMediaGetClockRate(m)));
    }
    // Only more than one channel is worth stating: 2 is written, while 1 and 0 leave the member
    // out.
    if (KelMediaGetNumberOfChannels(m) > 1) {
        KelScelMediaSetChannels(scel, KelMediaGetNumberOfChannels(m));
    }
    // Presence is asked for separately, because 0 is a valid RTP payload type and so cannot mark a
    // missing value the way it does for the clock rate.
    if (KelMediaHasAssociatedPayloadType(m)) {
        KelScelMediaSetApt(scel, KelMediaGetAssociatedPayloadType(m));
    }
    return scel;
}

KelSource *KelSourceConstructFromScel(KelSource *s, const KelScelSource *scel, KelAllocator *allocator) {
    KelSourceType type;
    // The type is parsed before anything is constructed, and || stops there on failure, so both
    // ways of failing return with nothing to destroy.
    if (!KelSourceTypeGetFromCStr(KelScelSourceGetTypeAttribute(scel), &type) ||
        KelSourceConstruct(s, type, *KelScelSourceGetIdAttribute(scel), allocator) == nullptr) {
        return nullptr;
    }
    KelBool ok = true;
    if (const char *name = KelScelSourceGetNameAttribute(scel)) {
        ok = KelSourceSetNameCStr(s, name);
    }
    // A missing member leaves the mode that the constructor set; it does not switch the source
    // off.
    if (const KelBool *enabled = KelScelSourceGetEnabled(scel)) {
        KelSourceSetMode(s, *enabled);
    }
    if (const KelUint *secondary = KelScelSourceGetSecondaryIdAttribute(scel)) {
        KelSourceSetSecondaryId(s, *secondary);
    }
    const KelVector<KelScelProperty> *properties = Items(KelScelSourceGetPropertiesConst(scel));
    // Having ok in the loop condition also covers a name that could not be set: no property is
    // then read. A property that fails gives up the source, unlike in a medium, where it is
    // skipped.
    for (const KelScelProperty *p = properties->begin; ok && p != properties->end; ++p) {
        KelProperty property;
        ok = PropertyFromScel(&property, p) != nullptr;
        if (ok) {
            ok = KelSourceAddProperty(s, &property);
            KelPropertyDestruct(&property);
        }
    }
    if (!ok) {
        KelSourceDestruct(s);
        return nullptr;
    }
    return s;
}

KelScelSource *KelScelSourceConstructFromGeneric(KelScelSource *scel, const KelSource *s, KelAllocator *allocator) {
    if (KelScelSourceConstruct(scel, KelSourceGetId(s), KelSourceGetTypeCStr(s), allocator) == nullptr) {
        return nullptr;
    }
    KelScelSourceSetNameAttribute(scel, KelSourceGetNameCStr(s));
    // Written only for an enabled source; a disabled one leaves the member absent instead of
    // writing false.
    if (KelSourceIsEnabled(s)) {
        KelScelSourceSetEnabled(scel, true);
    }
    if (KelSourceHasSecondaryId(s)) {
        KelScelSourceSetSecondaryIdAttribute(scel, KelSourceGetSecondaryId(s));
    }
    KelVector_KelProperty copy;
    // The getter fills a list supplied by the caller, so the properties pass through a generic
    // list before they are converted. If any of these steps fails, the source is still returned,
    // without its properties.
    if (KelVectorConstructDefault(&copy, allocator) != nullptr) {
        if (KelSourceGetProperties(s, &copy)) {
            KelVector<KelScelProperty> properties;
            if (PropertiesToScel(&properties, &copy, allocator) != nullptr) {
                KelScelSourceSetProperties(scel, &properties);
                KelVectorDestruct(&properties);
            }
        }
        KelVectorDestruct(&copy);
    }
    return scel;
}

KelComponent *KelComponentConstructFromScel(KelComponent *c, const KelScelComponent *scel,
                                            KelTransportManager *transports, KelAllocator *allocator) {
    KelInt type;
    // As with sources, the type text is checked before c is constructed, so an unknown type
    // returns with nothing to clean up.
    if (!ComponentTypeFromStr(KelScelComponentGetTypeAttribute(scel), &type) ||
        KelComponentConstruct(c, type, nullptr, allocator) == nullptr) {
        return nullptr;
    }
    KelBool ok = true;
    if (const KelScelAuthentication *auth = KelScelComponentGetAuthentication(scel)) {
        auto *d = static_cast<KelAuthDescription *>(KelAllocatorAllocate(allocator, sizeof(KelAuthDescription)));
        // The component holds the description by pointer, so it needs memory that outlives this
        // function. Once assigned, it belongs to c. If the conversion fails, its contents are
        // already destroyed and only the memory has to be given back; if the allocation failed,
        // there is nothing to free.
        if (d != nullptr && AuthenticationFromScel(d, auth, allocator) != nullptr) {
            c->authDescription = d;
        } else {
            if (d != nullptr) {
                KelAllocatorDeallocate(allocator, d, sizeof(KelAuthDescription));
            }
            ok = false;
        }
    }
    // ok is tested together with the pointer, so no encryption is built after the authentication
    // has failed. Ownership moves to c in the same way as above.
    if (const KelScelEncryption *enc = KelScelComponentGetEncryption(scel); ok && enc != nullptr) {
        auto *d = static_cast<KelEncryptDescription *>(KelAllocatorAllocate(allocator, sizeof(KelEncryptDescription)));
        if (d != nullptr && EncryptionFromScel(d, enc, allocator) != nullptr) {
            c->encryptDescription = d;
        } else {
            if (d != nullptr) {
                KelAllocatorDeallocate(allocator, d, sizeof(KelEncryptDescription));
            }
            ok = false;
        }
    }
    const KelVector<KelScelAddress> *addresses = Items(KelScelComponentGetAddressConst(scel));
    for (const KelScelAddress *a = addresses->begin; ok && a != addresses->end; ++a) {
        KelTransportAddress address;
        if (!KelScelTranslateToTransportAddress(&address, a, transports, allocator)) {
            continue;  // an unusable candidate does not spoil the others
        }
        // Only an address that cannot be translated is skipped. One that was translated but cannot
        // be added fails the component.
        ok = KelComponentAddAddress(c, &address);
        KelTransportAddressDestruct(&address);
    }
    if (!ok) {
        KelComponentDestruct(c);
        return nullptr;
    }
    return c;
}

KelScelComponent *KelScelComponentConstructFromGeneric(KelScelComponent *scel, const KelComponent *c,
                                                       KelAllocator *allocator) {
    if (KelScelComponentConstruct(scel, ComponentTypeStr(KelComponentGetType(c)), allocator) == nullptr) {
        return nullptr;
    }
    KelBool ok = true;
    if (const KelAuthDescription *d = KelComponentGetAuthDescription(c)) {
        KelScelAuthentication auth;
        ok = KelScelAuthenticationConstruct(&auth, KelAuthDescriptionGetMethodCStr(d), allocator) != nullptr;
        // The record exists from here on, so failures inside are only noted in ok and the
        // destructor at the end of the block runs in either case.
        if (ok) {
            if (d->hasMode) {
                ok = KelScelAuthenticationSetMode(&auth, KelAuthDescriptionGetModeCStr(d)) != nullptr;
            }
            if (KelAuthDescriptionGetKeyLength(d) != 0) {
                KelScelAuthenticationSetKeyLength(&auth, static_cast<KelUint>(KelAuthDescriptionGetKeyLength(d)));
            }
            if (KelAuthDescriptionGetTagLength(d) != 0) {
                KelScelAuthenticationSetTagLength(&auth, static_cast<KelUint>(KelAuthDescriptionGetTagLength(d)));
            }
            // Joining with the earlier ok keeps a mode that could not be set from being hidden by
            // a setter that works, and skips handing over an incomplete record.
            ok = ok && KelScelComponentSetAuthentication(scel, &auth) != nullptr;
            KelScelAuthenticationDestruct(&auth);
        }
    }
    // The condition includes ok, so a failed authentication skips the encryption and goes straight
    // to the cleanup. The block itself follows the same steps as the one for authentication.
    if (const KelEncryptDescription *d = KelComponentGetEncryptDescription(c); ok && d != nullptr) {
        KelScelEncryption enc;
        ok = KelScelEncryptionConstruct(&enc, KelEncryptDescriptionGetMethodCStr(d), allocator) != nullptr;
        if (ok) {
            if (d->hasMode) {
                ok = KelScelEncryptionSetMode(&enc, KelEncryptDescriptionGetModeCStr(d)) != nullptr;
            }
            if (KelEncryptDescriptionGetKeyLength(d) != 0) {
                KelScelEncryptionSetKeyLength(&enc, static_cast<KelUint>(KelEncryptDescriptionGetKeyLength(d)));
            }
            ok = ok && KelScelComponentSetEncryption(scel, &enc) != nullptr;
            KelScelEncryptionDestruct(&enc);
        }
    }
    // The check stands before the addresses because nothing after it fails the component. Losing
    // its authentication or encryption would change what the component means, while a lost address
    // only leaves one choice fewer.
    if (!ok) {
        KelScelComponentDestruct(scel);
        return nullptr;
    }
    const KelVector_KelTransportAddress *addresses = KelComponentGetAddressList(c);
    Collected<KelScelAddress> out(allocator);
    for (const KelTransportAddress *a = addresses->begin; a != addresses->end; ++a) {
        KelScelAddress address;
        if (!KelScelTranslateTransportAddress(&address, a, allocator)) {
            continue;
        }
        KelVectorPushBack(&out.items, &address);
        KelScelAddressDestruct(&address);
    }
    // Set even when no address could be written, so the member is then present and empty.
    KelScelComponentSetAddress(scel, &out.items);
    return scel;
}

KelConnection *KelConnectionConstructFromScel(KelConnection *c, const KelScelConnection *scel,
                                              KelTransportManager *transports, KelAllocator *allocator) {
    KelSourceType type;
    // The type is parsed first, so neither failure leaves anything to destroy. The id is unsigned
    // in the record and signed in the connection; the writer casts it back.
    if (!KelSourceTypeGetFromCStr(KelScelConnectionGetTypeAttribute(scel), &type) ||
        KelConnectionConstruct(c, static_cast<KelInt>(*KelScelConnectionGetIdAttribute(scel)), type,
                               KelProfileFromScel(*KelScelConnectionGetProfileAttribute(scel)),
                               allocator) == nullptr) {
        return nullptr;
    }
    KelBool ok = true;
    if (const KelScelSrtp *srtp = KelScelConnectionGetSrtp(scel)) {
        KelSrtp s;
        // SRTP that is present but cannot be read fails the connection, rather than letting it go
        // on as one without SRTP.
        ok = SrtpFromScel(&s, srtp, allocator) != nullptr;
        if (ok) {
            ok = KelConnectionSetSrtp(c, &s) != nullptr;
            KelSrtpDestruct(&s);
        }
    }
    const KelVector<KelScelComponent> *components = Items(KelScelConnectionGetComponentConst(scel));
    // A component that fails takes the connection with it. Bad addresses do not get this far, as
    // KelComponentConstructFromScel has already skipped them.
    for (const KelScelComponent *sc = components->begin; ok && sc != components->end; ++sc) {
        KelComponent component;
        ok = KelComponentConstructFromScel(&component, sc, transports, allocator) != nullptr;
        if (ok) {
            ok = KelConnectionAddComponent(c, &component);
            KelComponentDestruct(&component);
        }
    }
    const KelVector<KelScelMedia> *media = Items(KelScelConnectionGetReceiveMediaConst(scel));
    if (ok) {
        for (const KelScelMedia *sm = media->begin; ok && sm != media->end; ++sm) {
            // The payload type field of RTP has seven bits, so 127 passes and 128 does not. The
            // check runs before a KelMedia is built, so continuing has nothing to release and the
            // other media are kept.
            if (*KelScelMediaGetIdAttribute(sm) >= 128) {
                KEL_LOG_ERROR(kelScelTranslationLogCategory,
                              "Leaving out medium %s of connection %u: payload type %u is not an RTP payload type",
                              KelScelMediaGetNameAttribute(sm), *KelScelConnectionGetIdAttribute(scel),
                              *KelScelMediaGetIdAttribute(sm));
                continue;
            }
            // The associated payload type has the same range. It is optional, so a missing one
            // passes.
            if (const KelUint *apt = KelScelMediaGetApt(sm); apt != nullptr && *apt >= 128) {
                KEL_LOG_ERROR(kelScelTranslationLogCategory,
                              "Leaving out medium %s of connection %u: associated payload type %u is not an RTP "
                              "payload type",
                              KelScelMediaGetNameAttribute(sm), *KelScelConnectionGetIdAttribute(scel), *apt);
                continue;
            }
            KelMedia m;
            // After the two range checks there is no more leniency: a medium that cannot be built
            // or added fails the connection.
            ok = KelMediaConstructFromScel(&m, sm, allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&c->media, &m);
                KelMediaDestruct(&m);
            }
        }
    }
    // The flag records that the member was present, not that a medium was kept. If each medium was
    // left out above, it is still set, and the writer then gives back an empty list.
    if (ok && KelScelConnectionGetReceiveMediaConst(scel) != nullptr) {
        c->hasMedia = true;
    }
    const KelVector<KelScelFeedbackMessage> *feedback = Items(KelScelConnectionGetFeedbackMessagesConst(scel));
    // The getter is asked again because Items has already turned a missing list into an empty one,
    // and the two must stay distinct for the flag.
    if (ok && KelScelConnectionGetFeedbackMessagesConst(scel) != nullptr) {
        c->hasFeedbackMessages = true;
        // Not tolerant here: one message that cannot be read fails the connection, while the same
        // message inside a medium is skipped.
        ok = FeedbackMessagesFromScel(&c->feedbackMessages, feedback, false, allocator);
    }
    const KelVector<KelScelRtpExtensionHeader> *headers = Items(KelScelConnectionGetExtHeadersConst(scel));
    if (ok && KelScelConnectionGetExtHeadersConst(scel) != nullptr) {
        // Both flags are set before the loop, so a list that is present but empty also counts as
        // present and in use.
        c->hasExtensionHeaders = true;
        c->usingExtensionHeaders = true;
        for (const KelScelRtpExtensionHeader *h = headers->begin; ok && h != headers->end; ++h) {
            KelExtensionHeader header;
            ok = ExtensionHeaderFromScel(&header, h, allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&c->extensionHeaders, &header);
                KelExtensionHeaderDestruct(&header);
            }
        }
    }
    if (ok) {
        // Username and password are each optional and independent of the other; one that is
        // present but cannot be stored fails the connection.
        if (const char *username = KelScelConnectionGetUsername(scel)) {
            ok = KelConnectionSetUsername(c, username);
        }
    }
    if (ok) {
        if (const char *password = KelScelConnectionGetPassword(scel)) {
            ok = KelConnectionSetPassword(c, password);
        }
    }
    if (!ok) {
        KelConnectionDestruct(c);
        return nullptr;
    }
    return c;
}

KelScelConnection *KelScelConnectionConstructFromGeneric(KelScelConnection *scel, const KelConnection *c,
                                                         KelAllocator *allocator) {
    if (KelScelConnectionConstruct(scel, static_cast<KelUint>(KelConnectionGetId(c)),
                                   KelSourceTypeToStr(KelConnectionGetSourceType(c)),
                                   KelProfileToScel(KelConnectionGetProfile(c)), allocator) == nullptr) {
        return nullptr;
    }
    if (const KelSrtp *srtp = KelConnectionGetSrtp(c)) {
        KelScelSrtp s;
        // A connection whose SRTP cannot be written is given up, since writing it without SRTP
        // would describe a different connection. Single keys that fail are already dropped inside
        // SrtpToScel.
        if (SrtpToScel(&s, srtp, allocator) == nullptr) {
            KelScelConnectionDestruct(scel);
            return nullptr;
        }
        KelBool set = KelScelConnectionSetSrtp(scel, &s) != nullptr;
        KelScelSrtpDestruct(&s);
        if (!set) {
            KelScelConnectionDestruct(scel);
            return nullptr;
        }
    }
    const KelVector_KelComponent *components = KelConnectionGetComponentList(c);
    {
        Collected<KelScelComponent> out(allocator);
        for (const KelComponent *component = components->begin; component != components->end; ++component) {
            KelScelComponent sc;
            if (KelScelComponentConstructFromGeneric(&sc, component, allocator) == nullptr) {
                continue;
            }
            KelVectorPushBack(&out.items, &sc);
            KelScelComponentDestruct(&sc);
        }
        // An empty list is not set, so the component member stays absent. The lists below differ:
        // each follows its flag and may be set empty.
        if (KelVectorSize(&out.items) != 0) {
            KelScelConnectionSetComponent(scel, &out.items);
        }
    }
    // The flag decides, not the size of the list, so a connection read with an empty media list is
    // written with one again.
    if (c->hasMedia) {
        Collected<KelScelMedia> out(allocator);
        const KelVector_KelMedia *media = KelConnectionGetMediaConst(c);
        for (const KelMedia *m = media->begin; m != media->end; ++m) {
            KelScelMedia sm;
            if (KelScelMediaConstructFromGeneric(&sm, m, allocator) == nullptr) {
                continue;
            }
            KelVectorPushBack(&out.items, &sm);
            KelScelMediaDestruct(&sm);
        }
        KelScelConnectionSetReceiveMedia(scel, &out.items);
    }
    if (c->hasFeedbackMessages) {
        Collected<KelScelFeedbackMessage> out(allocator);
        FeedbackMessagesToScel(&out.items, KelConnectionGetFeedbackMessages(c), allocator);
        KelScelConnectionSetFeedbackMessages(scel, &out.items);
    }
    // Follows the flag for presence, not usingExtensionHeaders. A header that cannot be converted
    // is left out, whereas on reading it would fail the connection.
    if (c->hasExtensionHeaders) {
        Collected<KelScelRtpExtensionHeader> out(allocator);
        const KelVector_KelExtensionHeader *headers = KelConnectionGetExtensionHeaders(c);
        for (const KelExtensionHeader *h = headers->begin; h != headers->end; ++h) {
            KelScelRtpExtensionHeader sh;
            if (ExtensionHeaderToScel(&sh, h, allocator) == nullptr) {
                continue;
            }
            KelVectorPushBack(&out.items, &sh);
            KelScelRtpExtensionHeaderDestruct(&sh);
        }
        KelScelConnectionSetExtHeaders(scel, &out.items);
    }
    if (c->hasUsername) {
        KelScelConnectionSetUsername(scel, KelConnectionGetUsername(c));
    }
    if (c->hasPassword) {
        KelScelConnectionSetPassword(scel, KelConnectionGetPassword(c));
    }
    return scel;
}

KelSessionCapabilities *KelSessionCapabilitiesConstructFromScel(KelSessionCapabilities *caps,
                                                                const KelScelCapabilities *scel,
                                                                KelTransportManager *transports,
                                                                KelAllocator *allocator) {
    if (KelSessionCapabilitiesConstructDefault(caps, allocator) == nullptr) {
        return nullptr;
    }
    // The lambda supplies the transports and the allocator, because ListFromScel passes only the
    // target and the item. A connection that fails ends the whole list, so no description is
    // returned with some of its connections missing.
    KelBool ok = ListFromScel(&caps->connections, Items(KelScelCapabilitiesGetConnectionsConst(scel)), KelConnectionDestruct,
                              [&](KelConnection *c, const KelScelConnection *sc) {
                                  return KelConnectionConstructFromScel(c, sc, transports, allocator);
                              });
    // Without the member the flag is left alone, so a description that does not mention
    // connections differs from one that lists none.
    if (ok && KelScelCapabilitiesGetConnectionsConst(scel) != nullptr) {
        caps->hasConnections = true;
    }
    // ok comes first, so after a failure with the connections no source is converted and the
    // failure is not overwritten.
    ok = ok && ListFromScel(&caps->sources, Items(KelScelCapabilitiesGetSourcesConst(scel)), KelSourceDestruct,
                            [&](KelSource *s, const KelScelSource *ss) {
                                return KelSourceConstructFromScel(s, ss, allocator);
                            });
    // A description without sources announces none, rather than leaving them
    // unknown.
    caps->hasSources = true;
    if (const KelScelExtension *extensions = KelScelCapabilitiesGetExtensions(scel); ok && extensions != nullptr) {
        // Set once the extensions member exists, even if no category turns out to have a body and
        // the list of names stays empty.
        caps->hasExtensions = true;
        const KelVector<KelScelCategory> *categories = Items(KelScelExtensionGetCategoryConst(extensions));
        for (const KelScelCategory *category = categories->begin; ok && category != categories->end; ++category) {
            const KelScelBody *body = KelScelCategoryGetBody(category);
            if (body == nullptr) {
                continue;  // only bodies name extensions
            }
            KelString id;
            // Only the id of the body is kept as the name of the extension. Running out of room
            // for one of them fails the capabilities, unlike a category without a body, which is
            // passed over.
            ok = KelStringConstructCStr(&id, KelScelBodyGetIdAttribute(body), allocator) != nullptr;
            if (ok) {
                ok = KelVectorPushBack(&caps->extensions, &id);
                KelStringDestruct(&id);
            }
        }
    }
    // Destroying caps also releases the connections, sources and names collected so far. Nothing
    // below this check can fail.
    if (!ok) {
        KelSessionCapabilitiesDestruct(caps);
        return nullptr;
    }
    if (const KelUint *bandwidth = KelScelCapabilitiesGetBandwidth(scel)) {
        caps->bandwidth = *bandwidth;
    }
    caps->maxSources = -1;  // no limit
    caps->sourceSelection = true;
    return caps;
}

KelScelCapabilities *KelScelCapabilitiesConstructFromGeneric(KelScelCapabilities *scel,
                                                             const KelSessionCapabilities *caps,
                                                             KelAllocator *allocator) {
    if (KelScelCapabilitiesConstruct(scel, allocator) == nullptr) {
        return nullptr;
    }
    // A present but empty list of connections is written as such; without the flag the member
    // stays absent. The sources below follow the same rule.
    if (caps->hasConnections) {
        Collected<KelScelConnection> out(allocator);
        for (const KelConnection *c = caps->connections.begin; c != caps->connections.end; ++c) {
            KelScelConnection sc;
            // A connection that cannot be written is left out and the rest still appear, whereas
            // on reading a single bad connection fails the whole description.
            if (KelScelConnectionConstructFromGeneric(&sc, c, allocator) == nullptr) {
                continue;
            }
            KelVectorPushBack(&out.items, &sc);
            KelScelConnectionDestruct(&sc);
        }
        KelScelCapabilitiesSetConnections(scel, &out.items);
    }
    if (caps->hasSources) {
        Collected<KelScelSource> out(allocator);
        for (const KelSource *s = caps->sources.begin; s != caps->sources.end; ++s) {
            KelScelSource ss;
            if (KelScelSourceConstructFromGeneric(&ss, s, allocator) == nullptr) {
                continue;
            }
            KelVectorPushBack(&out.items, &ss);
            KelScelSourceDestruct(&ss);
        }
        KelScelCapabilitiesSetSources(scel, &out.items);
    }
    // Here the flag is not enough: with no names, no extension record is written at all, so an
    // empty one that was read is not written back.
    if (caps->hasExtensions && KelVectorSize(&caps->extensions) != 0) {
        KelVector<KelScelCategory> categories;
        if (KelVectorConstructDefault(&categories, allocator) != nullptr) {
            for (const KelString *name = caps->extensions.begin; name != caps->extensions.end; ++name) {
                KelScelBody body;
                if (KelScelBodyConstruct(&body, "info", KelStringGetCStr(name), allocator) == nullptr) {
                    continue;
                }
                KelScelCategory category;
                // Each name travels as the id of its own body inside its own category, the shape
                // that the reader looks for.
                if (KelScelCategoryConstructBody(&category, &body, allocator) != nullptr) {
                    KelVectorPushBack(&categories, &category);
                    KelScelCategoryDestruct(&category);
                }
                // The body is destroyed whether or not the category could be built from it; the
                // category is destroyed only if it was.
                KelScelBodyDestruct(&body);
            }
            KelScelExtension extension;
            // The record is built from the first category and their number, so the list must stay
            // alive and unchanged until this call is over.
            if (KelScelExtensionConstruct(&extension, categories.begin, KelVectorSize(&categories), allocator) !=
                nullptr) {
                KelScelCapabilitiesSetExtensions(scel, &extension);
                KelScelExtensionDestruct(&extension);
            }
            KelVectorDestruct(&categories);
        }
    }
    // Written in each case, even when it is 0, unlike the other numbers here that treat 0 as
    // unset.
    KelScelCapabilitiesSetBandwidth(scel, caps->bandwidth);
    return scel;
}
