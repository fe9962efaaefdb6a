// libFuzzer target for the local helper server's parsers: the first byte
// picks the datagram parser, the HTTP request parser (with and without
// client links) or the URI decoder. Every HTTP request gets one of the fixed
// answers with a whole header block, a 302 never carries a control character
// in its Location nor a Location past its bound, a datagram is answered
// "ACK" or "NAK" or (a quit without the session key) not at all, and the
// decoder never writes past length + 1 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Products/Client/ClientLib/Logic/AppHelperRequest.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void Start() {
    static bool started = false;
    if (!started) {
        Check(KelLogInitialize() && KelMallocAllocatorInitialize());
        KelLogRegisterCategory("App", "Main Application");
        started = true;
    }
}

bool StartsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Start();
    if (size == 0) {
        return 0;
    }
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    AppHelperRequestResult_ result;
    switch (data[0] % 4) {
        case 0:
            AppHelperProcessDatagram(text, length, &result);
            Check(result.answer == "ACK" || result.answer == "NAK" ||
                  (result.answer.empty() && result.event == APP_HELPEREVENT_NONE));
            Check(result.event != APP_HELPEREVENT_QUIT);  // no key was ever made
            break;
        case 1:
        case 2: {
            AppHelperRequestContext_ context;
            context.port = 17000;
            context.endpointId = "EID";
            context.clientLinkEnabled = data[0] % 4 == 2;
            AppHelperProcessRequest(&context, text, length, &result);
            const bool policy = StartsWith(result.answer, "<cross-domain-policy>");
            Check(policy || (StartsWith(result.answer, "HTTP/1.1 ") &&
                             result.answer.find("\r\n\r\n") != std::string::npos));
            const size_t location = result.answer.find("Location: ");
            if (location != std::string::npos) {
                Check(result.answer.size() - location - 10 < 1536);
                const std::string target = result.answer.substr(location + 10, result.answer.size() - location - 14);
                for (char c : target) {
                    Check(static_cast<unsigned char>(c) >= 0x20);
                }
            }
            break;
        }
        default: {
            std::vector<char> out(length + 1, 'x');
            const size_t n = CopyUriUtf(out.data(), text, length);
            Check(n <= length && (n == 0 || out[n] == '\0'));
            break;
        }
    }
    return 0;
}
