// libFuzzer target for the NTLM challenge reader: any bytes as the proxy's
// challenge either fail cleanly or give an authenticate message of exactly
// the size its names call for.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "Kel/ConferenceServer/WebProxy/KelCsWebProxy.h"
#include "Kel/ConferenceServer/WebProxy/KelCsWebProxyNtlm.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialized = KelCsWebProxyInitialize();
    Check(initialized);
    KelAllocator *m = KelMallocAllocatorGet();
    KelString challenge, user, password, domain, out;
    Check(KelStringConstructCStrLen(&challenge, reinterpret_cast<const char *>(data), size, m) != nullptr);
    Check(KelStringConstructCStr(&user, "user", m) != nullptr);
    Check(KelStringConstructCStr(&password, "password", m) != nullptr);
    Check(KelStringConstructCStr(&domain, "domain", m) != nullptr);
    const KelUint8 client[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (KelCsWebProxyNtlmConstructAuthenticateWithClientChallenge_(&out, &challenge, &user, &password, &domain, client,
                                                                   m)) {
        Check(size >= kelNtlmChallengeMinSize);
        Check(out.length == 112 + 2 * (4 + 6));
        KelStringDestruct(&out);
    }
    for (KelString *s : {&challenge, &user, &password, &domain}) {
        KelStringDestruct(s);
    }
    return 0;
}
