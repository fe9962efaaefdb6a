/*
 * Builds, compares and serializes device records, and ranks and pairs the devices found in lists
 * of them. Most list work rests on DeviceDetailEqual, which picks between identifier and name
 * comparison and can consult the manager's current list, so the same two records may compare
 * differently once devices come or go. Text goes out through the encoder and comes back through
 * the decoder, with the kind carried as a letter and the recommended mark worked out again from
 * the name. Pairing a microphone with a speaker is the exception to the equality rule: it compares
 * identifiers alone.
 */
#include "Products/Client/ClientLib/Devices/DeviceDetail.h"

#include <stdio.h>
#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Devices/DeviceSelectionManager.h"

namespace {

// Names too common to tell two devices apart. A record whose name contains one of these is
// compared by identifier in DeviceDetailEqual.
constexpr const char *kGenericNames[] = {"USB Audio Device", "USB Video Device"};
// Each ending is exactly three characters long, and IsdeviceNameWithExternalPrefix cuts three
// characters on that basis. An entry of another length, such as a two-digit number, would need
// that cut changed too.
constexpr const char *kNumberedEndings[] = {" #1", " #2", " #3", " #4", " #5", " #6", " #7", " #8", " #9"};
// Order is rank: DeviceSelectionGetHighPreferredDevice tries the entries from the top, so
// inserting or moving one changes which camera wins.
constexpr const char *kRecommendedCameras[] = {"Logitech Camera", "HD Pro Webcam C920", "LifeCam Studio",
                                               "ConferenceCam CC3000e", "Logitech Webcam C930e"};
// Ranked like the cameras. Entries are matched as case-sensitive substrings, which is why some
// models appear in two spellings.
constexpr const char *kRecommendedAudio[] = {
    "Plantronics Savi 7", "Plantronics Voyager PRO UC B230", "Voyager PRO", "Plantronics C435",
    "Plantronics C520-M", "Chat 60", "Logitech H820e", "Phnx MT202PCS", "Phnx MT202pcs", "Phnx Quattro3",
    "Logitech B530 USB Headset", "Chat 50", "Yamaha PJP-20UR", "YAMAHA PJP-20UR", "Yamaha PJP-25UR",
    "YAMAHA PJP-25UR", "YAMAHA PJP-10UR", "Yamaha PJP-10UR"};

// The tags are arrays rather than pointers so that sizeof minus one gives their length, 7 for this
// one, in the parser's searches and offsets.
constexpr const char kDevIdTag[] = ":DevId=";
constexpr const char kDevTypeTag[] = ":DevType=";

const char *DetailText(const KelString *s) { return KelStringGetCStr(s); }

bool DetailEmpty(const char *s) { return s == nullptr || s[0] == '\0'; }

// An empty needle would be found in every non-empty haystack, so callers passing a stripped base
// name check first that it is not empty.
bool DetailContains(const char *haystack, const char *needle) {
    return !DetailEmpty(haystack) && strstr(haystack, needle) != nullptr;
}

bool DetailEqualNoCase(const KelString *a, const KelString *b) { return KelStrCaseCmp(DetailText(a), DetailText(b)) == 0; }

// The percent sign has to be in this set for decoding to be exact. A name holding the literal text
// %3A is written as %253A and read back as %3A; left unescaped, it would come back as a colon.
// Encoder and decoder share this test and must keep agreeing on it.
bool DetailIsEscaped(char c) { return c == '%' || c == ',' || c == ';' || c == ':'; }

// Gives -1 for a character that is no hex digit. Both letter cases are accepted, though the
// encoder writes upper case.
int DetailHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Whether the name's current list holds several devices of this base name.
bool DetailSharedBase(KelUint32 kind, const char *base) { return DeviceSelectionHasMultipleDevicesOfThisName(kind, base); }

}  // namespace

KelInt DeviceSelectionLogCategory(void) { return KelLogGetCategoryByName("App"); }

DeviceDetail_ *DeviceDetailConstructDefault(DeviceDetail_ *d, KelAllocator *allocator) {
    return DeviceDetailConstruct(d, "", "", 0, allocator);
}

// Null texts become empty strings, but a null record or allocator is refused. After a null result
// the record owns nothing and must not be destructed.
DeviceDetail_ *DeviceDetailConstruct(DeviceDetail_ *d, const char *identifier, const char *name, KelUint32 properties,
                                     KelAllocator *allocator) {
    if (d == nullptr || allocator == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Invalid function parameters");
        return nullptr;
    }
    if (KelStringConstructCStr(&d->identifier, identifier != nullptr ? identifier : "", allocator) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCStr(&d->name, name != nullptr ? name : "", allocator) == nullptr) {
        // The identifier is already built here, and the caller will not destruct a record that
        // failed to construct, so it is released now.
        KelStringDestruct(&d->identifier);
        return nullptr;
    }
    d->properties = properties;
    return d;
}

// Follows the same rule as DeviceDetailConstruct: a failure on the second string releases the
// first. The target must be raw storage, since strings already in it would not be freed.
DeviceDetail_ *DeviceDetailConstructCopy(DeviceDetail_ *d, const DeviceDetail_ *other) {
    if (KelStringConstructCopy(&d->identifier, &other->identifier) == nullptr) {
        return nullptr;
    }
    if (KelStringConstructCopy(&d->name, &other->name) == nullptr) {
        KelStringDestruct(&d->identifier);
        return nullptr;
    }
    d->properties = other->properties;
    return d;
}

// Not all or nothing: if the name cannot be assigned, the identifier may already be the new one
// while the name and properties are still old. After a null result the record should not be taken
// as either device.
DeviceDetail_ *DeviceDetailAssign(DeviceDetail_ *d, const DeviceDetail_ *other) {
    if (d == other) {
        return d;
    }
    if (KelStringAssign(&d->identifier, &other->identifier) == nullptr ||
        KelStringAssign(&d->name, &other->name) == nullptr) {
        return nullptr;
    }
    d->properties = other->properties;
    return d;
}

void DeviceDetailDestruct(DeviceDetail_ *d) {
    KelStringDestruct(&d->identifier);
    KelStringDestruct(&d->name);
}

void DeviceDetailSwap(DeviceDetail_ *a, DeviceDetail_ *b) {
    KelStringSwap(&a->identifier, &b->identifier);
    KelStringSwap(&a->name, &b->name);
    const KelUint32 p = a->properties;
    a->properties = b->properties;
    b->properties = p;
}

KelBool DeviceDetailEqual(const DeviceDetail_ *p, const DeviceDetail_ *q) {
    // Only the two kind bits count. Properties 0x03 and 0x02 differ just in the recommended mark
    // and pass, while 0x02 and 0x04 are a speaker and a microphone and fail. Two cameras have
    // neither bit set and pass.
    if (((p->properties ^ q->properties) & (kDeviceSpeaker | kDeviceMicrophone)) != 0) {
        return false;
    }
    // One generic name is enough to switch to identifiers, because a shared driver name proves
    // nothing about which unit is meant.
    if (DeviceSelectionIsDeviceNameGeneric(DetailText(&p->name), nullptr) ||
        DeviceSelectionIsDeviceNameGeneric(DetailText(&q->name), nullptr)) {
        return KelStringEqual(&p->identifier, &q->identifier);
    }
    const KelUint32 kind = DeviceDetailKind(p) == kDeviceTypeCamera ? TALVO_CLIENT_DEVICE_TYPE_CAMERA
                                                                    : TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    return DeviceSelectionDBIsSameDeviceName(kind, DetailText(&p->name), DetailText(&q->name));
}

// Takes the client API's numbering. DeviceSelectionDeviceTypeToCStr takes the one derived from the
// property bits, where a camera is 0, so a kind from one numbering must not be passed to the
// other.
const char *DeviceSelectionTalvoClientDeviceTypeToCStr(KelUint32 kind) {
    switch (kind) {
    case TALVO_CLIENT_DEVICE_TYPE_SPEAKER: return "speaker";
    case TALVO_CLIENT_DEVICE_TYPE_MICROPHONE: return "microphone";
    case TALVO_CLIENT_DEVICE_TYPE_CAMERA: return "camera";
    default: return "<unknown>";
    }
}

const char *DeviceSelectionDeviceTypeToCStr(KelUint32 kind) {
    switch (kind) {
    case kDeviceTypeCamera: return "camera";
    case kDeviceTypeSpeaker: return "speaker";
    case kDeviceTypeMicrophone: return "microphone";
    default: return "<unknown>";
    }
}

const char *DeviceSelectionDBTypeToCStr(KelUint32 kind) {
    switch (kind) {
    case kDeviceDBVideo: return "Video Device Selection DB";
    case kDeviceDBAudio: return "Audio Device Selection DB";
    default: return "<Unknown Device Selection DB>";
    }
}

// A match anywhere in the name counts, so a name with extra text around the generic part is
// generic too. The optional position receives the table index and is left alone when nothing
// matches.
KelBool DeviceSelectionIsDeviceNameGeneric(const char *name, KelUint32 *position) {
    if (DetailEmpty(name)) {
        return false;
    }
    for (KelUint32 i = 0; i < sizeof kGenericNames / sizeof kGenericNames[0]; ++i) {
        if (strstr(name, kGenericNames[i]) != nullptr) {
            if (position != nullptr) {
                *position = i;
            }
            return true;
        }
    }
    return false;
}

KelBool IsdeviceNameWithExternalPrefix(const char *name, char *base) {
    // Emptied before any return, so the caller can read base even after a false result.
    base[0] = '\0';
    if (DetailEmpty(name)) {
        return false;
    }
    bool numbered = false;
    for (const char *ending : kNumberedEndings) {
        if (strstr(name, ending) != nullptr) {
            numbered = true;
            break;
        }
    }
    if (!numbered) {
        return false;
    }
    // Cannot wrap below zero, because a three-character ending was found in the name. For "USB Cam
    // #2" the length is 10, so 7 characters are kept and base becomes "USB Cam".
    KelSizeT n = strlen(name) - 3;
    // Keeps the copy and its terminator inside the 128 bytes callers provide; a longer base is cut
    // to 127 characters.
    if (n > kDeviceNameMax) {
        n = kDeviceNameMax;
    }
    memcpy(base, name, n);
    base[n] = '\0';
    return true;
}

KelBool DeviceSelectionDBIsSameDeviceName(KelUint32 kind, const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // Names equal but for case match at once, before any number is looked at and whatever the
    // current list holds.
    if (KelStrCaseCmp(a, b) == 0) {
        return true;
    }
    char baseA[kDeviceNameMax + 1];
    char baseB[kDeviceNameMax + 1];
    const bool numberedA = IsdeviceNameWithExternalPrefix(a, baseA);
    const bool numberedB = IsdeviceNameWithExternalPrefix(b, baseB);
    if (!numberedA && !numberedB) {
        return false;
    }
    // An empty base, from a name that is nothing but an ending, is passed over because it would be
    // contained in any other name.
    if (numberedA && baseA[0] != '\0') {
        // With both names numbered, the bases must be equal without regard to case; with only one,
        // the other name must contain the base in the same case. "Cam #2" therefore matches "Cam
        // #3" and "Cam", but "cam" is not matched by the second form.
        const bool match = numberedB && baseB[0] != '\0' ? KelStrCaseCmp(baseA, baseB) == 0 : DetailContains(b, baseA);
        // A changed number normally means the same unit was numbered anew. When the current list
        // holds several devices of this base name, the number is what separates them, so the names
        // are then held to be different.
        return match && !DetailSharedBase(kind, baseA);
    }
    // Reached when the first name has no usable base; the same containment test runs the other way
    // round.
    if (numberedB && baseB[0] != '\0') {
        return DetailContains(a, baseB) && !DetailSharedBase(kind, baseB);
    }
    // Left for numbered names without any usable base, for example " #1" against "Cam".
    KEL_LOG_ERROR(DeviceSelectionLogCategory(), "Invalid condition");
    return false;
}

// Kind is not compared, so a microphone record and a speaker record can match.
// FinalizeAudioDeviceSelection depends on that to find both halves of one headset.
KelBool DeviceSelectionIsSameDevice(const DeviceDetail_ *p, const DeviceDetail_ *q) {
    return DetailEqualNoCase(&p->identifier, &q->identifier);
}

// Substring match against the table for the kind; a speaker and a microphone share the audio
// table. The optional position is the table index, and a lower one means a higher rank.
KelBool DeviceSelectionIsDeviceNameRecommended(KelUint32 kind, const char *name, KelUint32 *position) {
    if (DetailEmpty(name)) {
        return false;
    }
    const bool camera = kind == TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    const char *const *table = camera ? kRecommendedCameras : kRecommendedAudio;
    const KelUint32 count = camera ? sizeof kRecommendedCameras / sizeof kRecommendedCameras[0]
                                   : sizeof kRecommendedAudio / sizeof kRecommendedAudio[0];
    for (KelUint32 i = 0; i < count; ++i) {
        if (strstr(name, table[i]) != nullptr) {
            if (position != nullptr) {
                *position = i;
            }
            return true;
        }
    }
    return false;
}

KelBool DeviceSelectionIsAudioDeviceRecommendedWithEchoEnabled(const char *, KelUint32 *) { return false; }

KelBool DeviceSelectionEncodeText(const char *text, KelSizeT length, char *out, KelSizeT size) {
    KelSizeT n = 0;
    for (KelSizeT i = 0; i < length; ++i) {
        const char c = text[i];
        const KelSizeT need = DetailIsEscaped(c) ? 3 : 1;
        // Using >= keeps one byte for the terminator. A single colon needs a size of 4, three for
        // %3A and one for the end. On false, out may hold an unterminated part and must not be
        // used.
        if (n + need >= size) {
            return false;
        }
        if (need == 3) {
            // The size of 4 covers the three characters and a terminator, which the next character
            // overwrites.
            snprintf(out + n, 4, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
            out[n] = c;
        }
        n += need;
    }
    out[n] = '\0';
    return true;
}

// Replaces whatever out held. On false it may contain only part of the text.
KelBool DeviceSelectionDecodeText(const char *text, KelSizeT length, KelString *out) {
    if (KelStringAssignCStr(out, "") == nullptr) {
        return false;
    }
    for (KelSizeT i = 0; i < length; ++i) {
        char c = text[i];
        // The bound on i requires both digits to lie inside the given length, so an escape cut off
        // at the end stays as plain text.
        if (c == '%' && i + 2 < length && DetailHexValue(text[i + 1]) >= 0 && DetailHexValue(text[i + 2]) >= 0) {
            const char decoded = static_cast<char>(DetailHexValue(text[i + 1]) * 16 + DetailHexValue(text[i + 2]));
            // Just the four characters the encoder escapes are turned back. %3A gives 3 * 16 + 10
            // = 58, a colon, and is replaced; %41 would be the letter A and stays as written,
            // which keeps older texts with a stray percent sign intact.
            if (DetailIsEscaped(decoded)) {
                c = decoded;
                // Skips the two digits; the loop's own step passes the percent sign.
                i += 2;
            }
        }
        if (KelStringAppendChar(out, c) == nullptr) {
            return false;
        }
    }
    return true;
}

KelBool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail_ *d, char *out) {
    if (d == nullptr || out == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Invalid paramters");
        return false;
    }
    const char *name = DetailText(&d->name);
    const char *id = DetailText(&d->identifier);
    // Both parts are required, since a text without a name or an identifier could not be matched
    // to a device later.
    if (DetailEmpty(name) || DetailEmpty(id)) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Device name or ID is invalid");
        return false;
    }
    // Sized for the longest name with every character escaped: 3 * 127 + 1 = 382 bytes.
    char encodedName[3 * kDeviceNameMax + 1];
    char encodedId[3 * kDeviceIdMax + 1];
    if (!DeviceSelectionEncodeText(name, strlen(name), encodedName, sizeof encodedName) ||
        !DeviceSelectionEncodeText(id, strlen(id), encodedId, sizeof encodedId)) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Device name or ID is invalid");
        return false;
    }
    const DeviceType_ kind = DeviceDetailKind(d);
    const char *letter = kind == kDeviceTypeSpeaker ? "S" : kind == kDeviceTypeMicrophone ? "M" : "V";
    // The tags, the letter and the terminator take 7 + 9 + 1 + 1 = 18 bytes, within the 32 that
    // kDeviceTextSize allows beyond the two encoded parts. Only the kind survives from the
    // properties; the other bits are not written.
    const int n = snprintf(out, kDeviceTextSize, "%s:DevId=%s:DevType=%s", encodedName, encodedId, letter);
    return n > 0 && static_cast<KelSizeT>(n) < kDeviceTextSize;
}

// "Cam%3A1:DevId=abc:DevType=M" gives the name "Cam:1", the identifier "abc" and the microphone
// bit. A false result may still leave a changed record: the properties are cleared early, and the
// identifier or name can already be replaced.
KelBool DeviceSelectionGetDeviceDetailFromText(const char *text, DeviceDetail_ *d) {
    if (DetailEmpty(text) || d == nullptr) {
        return false;
    }
    d->properties = 0;
    const KelSizeT length = strnlen(text, kDeviceTextSize - 1);
    const char *end = text + length;
    // The first tag found is the real separator, because a colon inside an encoded name is written
    // as %3A.
    const char *idTag = static_cast<const char *>(memmem(text, length, kDevIdTag, sizeof kDevIdTag - 1));
    if (idTag == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Device name is not in the device details text");
        return false;
    }
    // The name is decoded into a temporary, so the record keeps its old name when the new one is
    // unreadable or too long. It uses the record's own allocator because the two strings are
    // swapped at the end.
    KelString name;
    if (KelStringConstructDefault(&name, d->name.allocator) == nullptr) {
        return false;
    }
    bool nameRead = false;
    if (DeviceSelectionDecodeText(text, static_cast<KelSizeT>(idTag - text), &name)) {
        // The limit applies to the decoded length, so escapes do not count against a name.
        if (name.length > kDeviceNameMax) {
            KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Device name length is too large = %u",
                          static_cast<unsigned>(name.length));
        } else {
            nameRead = true;
        }
    }
    bool idRead = false;
    bool kindRead = false;
    KelUint32 kindBit = 0;
    const char *idStart = idTag + sizeof kDevIdTag - 1;
    // The search starts behind the identifier tag, so a type tag standing earlier in the text is
    // not taken for the end of the identifier.
    const char *typeTag = static_cast<const char *>(
        memmem(idStart, static_cast<KelSizeT>(end - idStart), kDevTypeTag, sizeof kDevTypeTag - 1));
    if (typeTag == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Device ID is not in the device details text");
    } else {
        KelString id;
        if (KelStringConstructDefault(&id, d->identifier.allocator) != nullptr) {
            if (DeviceSelectionDecodeText(idStart, static_cast<KelSizeT>(typeTag - idStart), &id)) {
                if (id.length > kDeviceIdMax) {
                    KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Device ID length is too large = %u",
                                  static_cast<unsigned>(id.length));
                } else if (KelStringAssign(&d->identifier, &id) != nullptr) {
                    idRead = true;
                }
            }
            KelStringDestruct(&id);
        }
        // The letter must be all that remains of the text; "Mx" or an empty rest leaves the kind
        // unread.
        const char *letter = typeTag + sizeof kDevTypeTag - 1;
        if (strcmp(letter, "V") == 0) {
            kindRead = true;
        } else if (strcmp(letter, "S") == 0) {
            kindRead = true;
            kindBit = kDeviceSpeaker;
        } else if (strcmp(letter, "M") == 0) {
            kindRead = true;
            kindBit = kDeviceMicrophone;
        }
    }
    // Without a name there is nothing to store, and the temporary must be released on this path as
    // well.
    if (!nameRead) {
        KelStringDestruct(&name);
        return false;
    }
    d->properties = kindBit;
    // A camera also has no kind bit, so kindRead tells a real "V" from an unread letter. The
    // latter falls to the microphone kind for the lookup, and the function still returns false.
    const KelUint32 kind = kindBit == kDeviceSpeaker      ? TALVO_CLIENT_DEVICE_TYPE_SPEAKER
                           : kindBit == kDeviceMicrophone ? TALVO_CLIENT_DEVICE_TYPE_MICROPHONE
                           : kindRead                     ? TALVO_CLIENT_DEVICE_TYPE_CAMERA
                                                          : TALVO_CLIENT_DEVICE_TYPE_MICROPHONE;
    // The mark is not part of the text, so it follows the current recommendations and not those in
    // force when the text was written.
    if (DeviceSelectionManagerIsDeviceNameRecommended(kind, DetailText(&name))) {
        d->properties |= kDeviceRecommended;
    }
    // After the swap the temporary holds the record's previous name, and destructing it frees that
    // one.
    const bool stored = KelStringSwap(&d->name, &name);
    KelStringDestruct(&name);
    return stored && idRead && kindRead;
}

KelUint32 DeviceSelectionIsDeviceInList(const KelVector_DeviceDetail_ *list, const DeviceDetail_ *d) {
    if (list == nullptr || d == nullptr) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Invalid function paramters");
        return kDeviceIndexNone;
    }
    const KelSizeT n = KelVectorSize(list);
    // Position 30 means no device, so a match at or beyond it could not be told from a miss and is
    // not looked for.
    for (KelSizeT i = 0; i < n && i < kDeviceIndexNone; ++i) {
        if (DeviceDetailEqual(KelVectorAtConst(list, i), d)) {
            return static_cast<KelUint32>(i);
        }
    }
    return kDeviceIndexNone;
}

namespace {

// Like DeviceSelectionIsDeviceInList, without the 30-entry bound (learned
// sets may be longer than a list of one moment).
bool DetailFound(const KelVector_DeviceDetail_ *list, const DeviceDetail_ *d) {
    for (const DeviceDetail_ *p = list->begin; p != list->end; ++p) {
        if (DeviceDetailEqual(p, d)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The shorter list is looked up in the longer one. With one device X against X and Y the result is
// 3, and with the arguments exchanged it is 2. Two empty lists are equal and give 1.
KelUint32 CompareVectorSet(const KelVector_DeviceDetail_ *a, const KelVector_DeviceDetail_ *b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    if (KelVectorSize(a) < KelVectorSize(b)) {
        for (const DeviceDetail_ *p = a->begin; p != a->end; ++p) {
            if (!DetailFound(b, p)) {
                return 4;
            }
        }
        return 3;
    }
    for (const DeviceDetail_ *p = b->begin; p != b->end; ++p) {
        if (!DetailFound(a, p)) {
            return 4;
        }
    }
    // For equal lengths only b is looked up in a, so the answer 1 relies on lists in which no
    // device occurs twice.
    return KelVectorSize(a) == KelVectorSize(b) ? 1 : 2;
}

// False covers both a failure and a union that adds nothing to the longer list, so it does not
// mean out is unusable. The inputs are still read after out is filled, so out must be a separate
// vector.
KelBool CreateVectorUnionSet(const KelVector_DeviceDetail_ *a, const KelVector_DeviceDetail_ *b,
                             KelVector_DeviceDetail_ *out) {
    if (a == nullptr || b == nullptr || out == nullptr) {
        return false;
    }
    const KelVector_DeviceDetail_ *longer = KelVectorSize(a) >= KelVectorSize(b) ? a : b;
    const KelVector_DeviceDetail_ *other = longer == a ? b : a;
    if (KelVectorAssign(out, longer) == nullptr) {
        return false;
    }
    bool added = false;
    for (const DeviceDetail_ *p = other->begin; p != other->end; ++p) {
        if (DetailFound(longer, p)) {
            continue;
        }
        if (!KelVectorPushBack(out, p)) {
            KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Failed to add device details to Unionset");
            // One device that cannot be added does not stop the rest; out then simply lacks it.
            continue;
        }
        added = true;
    }
    return added;
}

KelUint32 DeviceSelectionGetHighPreferredDevice(const KelVector_DeviceDetail_ *list, KelUint32 kind) {
    if (list == nullptr || KelVectorEmpty(list)) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "No devices in the list");
        return kDeviceIndexNone;
    }
    // Capped so that a returned position stays below 30, the value for none.
    const KelSizeT n = KelVectorSize(list) < kDeviceListMax ? KelVectorSize(list) : kDeviceListMax;
    KelSizeT firstMarked = kDeviceIndexNone;
    for (KelSizeT i = 0; i < n; ++i) {
        if ((KelVectorAtConst(list, i)->properties & kDeviceRecommended) != 0) {
            firstMarked = i;
            break;
        }
    }
    // The marks decide whether there is a choice at all: without a marked device the result is
    // none, even if a name would match the table.
    if (firstMarked == kDeviceIndexNone) {
        return kDeviceIndexNone;
    }
    const bool camera = kind == TALVO_CLIENT_DEVICE_TYPE_CAMERA;
    const char *const *table = camera ? kRecommendedCameras : kRecommendedAudio;
    const KelSizeT count = camera ? sizeof kRecommendedCameras / sizeof kRecommendedCameras[0]
                                  : sizeof kRecommendedAudio / sizeof kRecommendedAudio[0];
    // The table is the outer loop, so rank beats list position. With "LifeCam Studio" at 0 and
    // "Logitech Camera" at 1, one of them marked, the result is 1 because "Logitech Camera" is the
    // first table entry.
    for (KelSizeT t = 0; t < count; ++t) {
        for (KelSizeT i = 0; i < n; ++i) {
            if (DetailContains(DetailText(&KelVectorAtConst(list, i)->name), table[t])) {
                return static_cast<KelUint32>(i);
            }
        }
    }
    // A marked device whose name matches no table entry is still preferred over none.
    return static_cast<KelUint32>(firstMarked);
}

namespace {

// The first device of list on the reference's physical device.
bool SelectSpecifiedDevice(const KelVector_DeviceDetail_ *list, DeviceDetail_ *out, KelUint32 *index,
                           const DeviceDetail_ *reference) {
    // Same cap as elsewhere, so the index handed back is below 30. The index is written only after
    // the record was copied, and a miss leaves both untouched.
    const KelSizeT n = KelVectorSize(list) < kDeviceListMax ? KelVectorSize(list) : kDeviceListMax;
    for (KelSizeT i = 0; i < n; ++i) {
        const DeviceDetail_ *d = KelVectorAtConst(list, i);
        if (DeviceSelectionIsSameDevice(d, reference)) {
            if (DeviceDetailAssign(out, d) == nullptr) {
                return false;
            }
            *index = static_cast<KelUint32>(i);
            return true;
        }
    }
    return false;
}

}  // namespace

KelBool FinalizeAudioDeviceSelection(const KelVector_DeviceDetail_ *microphones,
                                     const KelVector_DeviceDetail_ *speakers, KelUint32 *microphoneIndex,
                                     KelUint32 *speakerIndex, DeviceDetail_ *microphone, DeviceDetail_ *speaker) {
    // Both choices must exist, since each record is used below as the reference for finding the
    // other.
    if (*microphoneIndex >= kDeviceIndexNone || *speakerIndex >= kDeviceIndexNone) {
        return false;
    }
    if (DeviceSelectionIsSameDevice(microphone, speaker)) {
        KEL_LOG_DEBUG(DeviceSelectionLogCategory(), "Selected Mic and speaker are from the same device.");
        return true;
    }
    KEL_LOG_DEBUG(DeviceSelectionLogCategory(),
                  "Selected Mic and speaker are from different device. Attempting to select them from same device.");
    // Each helper keeps one choice fixed and searches the other kind's list for its identifier,
    // updating record and index together.
    auto moveSpeaker = [&] { return SelectSpecifiedDevice(speakers, speaker, speakerIndex, microphone); };
    auto moveMicrophone = [&] { return SelectSpecifiedDevice(microphones, microphone, microphoneIndex, speaker); };
    const bool microphoneRecommended = (microphone->properties & kDeviceRecommended) != 0;
    const bool speakerRecommended = (speaker->properties & kDeviceRecommended) != 0;
    // A recommended microphone is kept and the speaker follows it. The microphone moves only if no
    // speaker shares its device and the speaker is recommended too; otherwise the result is false
    // and the recommended microphone stays chosen.
    if (microphoneRecommended) {
        if (moveSpeaker()) {
            return true;
        }
        return speakerRecommended && moveMicrophone();
    }
    if (speakerRecommended) {
        return moveMicrophone();
    }
    // With neither recommended, the microphone choice has precedence: the speaker is moved first,
    // and the microphone only if that fails.
    return moveSpeaker() || moveMicrophone();
}
