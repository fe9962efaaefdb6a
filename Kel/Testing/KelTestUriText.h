// A URI as its text, for comparing with what a test expects and for
// failure messages.
#ifndef KEL_TESTING_KELTESTURITEXT_H
#define KEL_TESTING_KELTESTURITEXT_H

#include <string>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelUri.h"

namespace keltest {

inline std::string UriText(const KelUri *uri) {
    KelString s;
    KelStringConstructDefault(&s, KelMallocAllocatorGet());
    KelUriAppendToString(uri, &s);
    std::string text = KelStringGetCStr(&s);
    KelStringDestruct(&s);
    return text;
}

}  // namespace keltest

#endif
