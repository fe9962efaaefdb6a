#include "Kel/Utils/KelVersion.h"

#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelString.h"

KelVersion *KelVersionConstructFromTag(KelVersion *version, char *tag) {
    KelSimpleLexer lexer;
    KelSimpleLexerConstruct(&lexer, tag);
    (void)KelSimpleLexerGetToken(&lexer, "_", false, false);  // the tag's name up to the first "_"
    KelUint32 fields[4] = {0, 0, 0, 0};
    for (KelUint32 &field : fields) {
        const char *token = KelSimpleLexerGetToken(&lexer, "_$ ", false, false);
        if (!token) {
            break;
        }
        // A 32-bit conversion, saturating, so the result is the same on every platform.
        field = KelStrToUint32(token, nullptr, 10);
    }
    KelSimpleLexerDestruct(&lexer);
    return KelVersionConstruct(version, fields[0], fields[1], fields[2], fields[3]);
}

KelVersion *KelVersionConstruct(KelVersion *version, KelUint32 major, KelUint32 minor, KelUint32 engineering,
                                KelUint32 patch) {
    version->value = (major & 0xFF) << 24 | (minor & 0xFF) << 16 | (engineering & 0xFF) << 8 | (patch & 0xFF);
    return version;
}

KelVersion *KelVersionConstructCopy(KelVersion *version, const KelVersion *other) {
    version->value = other->value;
    return version;
}

KelVersion *KelVersionAssign(KelVersion *version, const KelVersion *other) {
    version->value = other->value;
    return version;
}

void KelVersionDestruct(KelVersion *) {}

KelUint32 KelVersionGetMajor(const KelVersion *version) { return version->value >> 24; }
KelUint32 KelVersionGetMinor(const KelVersion *version) { return version->value >> 16 & 0xFF; }
KelUint32 KelVersionGetEngineering(const KelVersion *version) { return version->value >> 8 & 0xFF; }
KelUint32 KelVersionGetPatch(const KelVersion *version) { return version->value & 0xFF; }

KelString *KelVersionAsString(const KelVersion *version, KelString *string) {
    return KelStringAssignFormatted(string, "%u.%u.%u.%u", KelVersionGetMajor(version), KelVersionGetMinor(version),
                                    KelVersionGetEngineering(version), KelVersionGetPatch(version));
}

KelBool KelVersionEqual(const KelVersion *version, const KelVersion *other) { return version->value == other->value; }

KelBool KelVersionLess(const KelVersion *version, const KelVersion *other) { return version->value < other->value; }
