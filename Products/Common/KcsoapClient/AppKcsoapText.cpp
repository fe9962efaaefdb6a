#include "Products/Common/KcsoapClient/AppKcsoapText.h"

#include <cstring>

#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelString.h"

namespace {

bool StartsWithIgnoringCase(const char *text, const char *prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        const char a = (*text >= 'A' && *text <= 'Z') ? static_cast<char>(*text - 'A' + 'a') : *text;
        if (a != *prefix) {
            return false;
        }
    }
    return true;
}

}  // namespace

void AppKcsoapLogRedacted_(KelLogLevel level, KelInt category, const char *function, const char *format,
                           const char *url, const char *text, KelAllocator *allocator) {
    if (!KelLogWanted_(level, category)) {
        return;
    }
    KelString redacted;
    if (KelStringConstructDefault(&redacted, allocator) == nullptr) {
        return;
    }
    if (KelRedactAppend(&redacted, text, std::strlen(text))) {
        if (url != nullptr) {
            KelLogDoFormatted_(level, category, __FILE__, __LINE__, function, format, url, KelStringGetCStr(&redacted));
        } else {
            KelLogDoFormatted_(level, category, __FILE__, __LINE__, function, format, KelStringGetCStr(&redacted));
        }
    }
    KelStringDestruct(&redacted);
}

bool AppKcsoapIsSecureUrl_(const char *url) { return StartsWithIgnoringCase(url, "https"); }
bool AppKcsoapHasHttpScheme_(const char *url) { return StartsWithIgnoringCase(url, "http"); }
