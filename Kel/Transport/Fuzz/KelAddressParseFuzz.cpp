// libFuzzer target for the IP-address and socket-address (address:port)
// parsers and printers. Checks, for every input:
// - no parser reads past the length it is given (the input is not terminated);
// - a parsed address prints within its documented buffer and reads back equal;
// - the system's own converter never accepts a plain address that we refuse,
//   and agrees on its bytes.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kel/Transport/KelIpAddress.h"
#include "Kel/Transport/KelSocketAddress.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckIpRoundTrip(const KelIpAddress &ip) {
    char text[kelIpAddressMaxStrLen];
    const KelSizeT n = KelIpAddressAsStr(&ip, text, sizeof text);
    Check(n < sizeof text && n == std::strlen(text));
    KelIpAddress again;
    Check(KelIpAddressConstructCStr(&again, text) != nullptr);
    Check(KelIpAddressEqual(&ip, &again));
}

void CheckSocketRoundTrip(const KelSocketAddress &sa) {
    char text[kelSocketAddressMaxStrLen];
    const KelSizeT n = KelSocketAddressAsStr(&sa, text, sizeof text);
    Check(n < sizeof text && n == std::strlen(text));
    KelSocketAddress again;
    Check(KelSocketAddressConstructCStr(&again, text) != nullptr);
    Check(KelSocketAddressEqual(&sa, &again));  // the scope is not printed
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size heap copy without a terminator, so that reading past the
    // given length is caught.
    std::vector<char> raw(data, data + size);
    const char *text = raw.empty() ? "" : raw.data();

    KelIpAddress ip;
    const char *end = nullptr;
    if (KelIpAddressConstructCStrEnd(&ip, text, size, &end) != nullptr) {
        Check(end >= text && end <= text + size);
        CheckIpRoundTrip(ip);
        KelIpAddress exact;
        Check(KelIpAddressConstructCStrLen(&exact, text, static_cast<KelSizeT>(end - text)) != nullptr);
        Check(KelIpAddressEqual(&ip, &exact));
    }
    KelSocketAddress sa;
    if (KelSocketAddressConstructCStrEnd(&sa, text, size, &end) != nullptr) {
        Check(end > text && end <= text + size);
        CheckSocketRoundTrip(sa);
    }
    if (KelSocketAddressConstructCStrLen(&sa, text, size) != nullptr) {
        CheckSocketRoundTrip(sa);
    }

    // The terminated forms, compared with inet_pton on plain addresses.
    if (std::memchr(data, 0, size) != nullptr) {
        return 0;
    }
    std::vector<char> terminated(data, data + size);
    terminated.push_back('\0');
    const bool parsed = KelIpAddressConstructCStr(&ip, terminated.data()) != nullptr;
    unsigned char bytes[16];
    if (inet_pton(AF_INET, terminated.data(), bytes) == 1) {
        Check(parsed && KelIpAddressIsV4(&ip) && std::memcmp(bytes, ip.address, 4) == 0);
    } else if (inet_pton(AF_INET6, terminated.data(), bytes) == 1) {
        Check(parsed && KelIpAddressIsV6(&ip) && std::memcmp(bytes, ip.address, 16) == 0);
    }
    if (KelSocketAddressConstructCStr(&sa, terminated.data()) != nullptr) {
        CheckSocketRoundTrip(sa);
    }
    return 0;
}
