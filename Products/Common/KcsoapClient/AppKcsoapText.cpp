#include "Products/Common/KcsoapClient/AppKcsoapText.h"

#include <cstring>

#include "Kel/Utils/KelRedact.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Utils/KelString.h"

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

bool AppKcsoapIsSecureUrl_(const char *url) { return KelStrNCaseCmp(url, "https", 5) == 0; }
bool AppKcsoapHasHttpScheme_(const char *url) { return KelStrNCaseCmp(url, "http", 4) == 0; }
