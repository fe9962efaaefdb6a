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
    version->value = (fields[0] << 24) + (fields[1] << 16) + (fields[2] << 8) + fields[3];
    return version;
}

void KelVersionDestruct(KelVersion *) {}
