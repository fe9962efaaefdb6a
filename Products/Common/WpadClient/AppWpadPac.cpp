#include "Products/Common/WpadClient/AppWpadPac.h"

#include <pacparser.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "Kel/Os/KelLog.h"
#include "Products/Common/WpadClient/AppWpadLog.h"
#include "Kel/Os/KelMallocAllocator.h"

// GCC says __SANITIZE_ADDRESS__, clang __has_feature(address_sanitizer).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define APP_WPAD_PAC_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define APP_WPAD_PAC_ASAN 1
#endif
#ifdef APP_WPAD_PAC_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

KelInt Log() { return AppWpadGetLog(); }

// Allocations made while one lives are not reported as leaks.
struct LeakCheckPause {
#ifdef APP_WPAD_PAC_ASAN
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// libpacparser keeps one engine per process and is not thread-safe.
std::mutex pacMutex;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// "host:port", "[v6]:port" or a host alone (the default port).
bool SplitHostPort(std::string_view text, const char *defaultPort, AppWpadWebProxyInfo_ *answer) {
    std::string_view host = text, port = defaultPort;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = text.substr(0, close + 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty() || host.size() > kAppWpadUrlMax || port.empty() || port.size() > kAppWpadPortMax) {
        return false;
    }
    unsigned long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == ';') {
            return false;
        }
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    answer->accessMethod = kAppWpadAccessProxy;
    std::memcpy(answer->host, host.data(), host.size());
    answer->host[host.size()] = '\0';
    std::memcpy(answer->port, port.data(), port.size());
    answer->port[port.size()] = '\0';
    return true;
}

__attribute__((format(printf, 1, 0))) int LogPacError(const char *format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    KEL_LOG_DEBUG(Log(), "PAC engine: %s", text);
    return 0;
}

// Aborts a script download past the size limit.
int LimitDownload(void *, KelInt64, KelInt64 now, KelInt64, KelInt64) {
    return now > static_cast<KelInt64>(kAppWpadPacMaxScript) ? 1 : 0;
}

bool FetchScript(KelHttpStack *stack, const char *scriptUrl, std::string *script) {
    if (stack == nullptr) {
        KEL_LOG_DEBUG(Log(), "%s", "No HTTP stack to fetch the PAC script with");
        return false;
    }
    KelAllocator *allocator = KelMallocAllocatorGet();
    KelString url;
    if (KelStringConstructCStr(&url, scriptUrl, allocator) == nullptr) {
        return false;
    }
    char *bytes = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&bytes, &size);
    KelHttpSession *session = memory == nullptr ? nullptr : KelHttpStackCreateSession(stack, &url, allocator);
    KelStringDestruct(&url);
    bool ok = false;
    if (session != nullptr) {
        KelHttpControl control;
        KelHttpResponse response;
        KelHttpControlConstructDefault(&control, allocator);
        KelHttpResponseConstructDefault(&response, allocator);
        control.downloadTarget = memory;
        control.progressCallback = LimitDownload;
        ok = KelHttpControlSetProp(&control, KelHttpControlStringFileDownload, KelHttpControlStringValueTrue) &&
             KelHttpSessionConnect(session) && KelHttpSessionSendRequest(session, nullptr, &control, &response);
        KelHttpSessionDisconnect(session);
        KelHttpResponseDestruct(&response);
        KelHttpControlDestruct(&control);
        KelHttpStackDestroySession(stack, session);
    }
    if (memory != nullptr) {
        std::fclose(memory);
    }
    if (ok && size <= kAppWpadPacMaxScript) {
        script->assign(bytes, size);
    } else {
        ok = false;
    }
    std::free(bytes);
    return ok;
}

}  // namespace

KelBool AppWpadUrlHost(const char *url, char *host, KelSizeT size) {
    std::string_view s = url == nullptr ? std::string_view() : std::string_view(url);
    const size_t scheme = s.find("://");
    if (scheme != std::string_view::npos) {
        s.remove_prefix(scheme + 3);
    }
    s = s.substr(0, s.find_first_of("/?#"));
    if (const size_t at = s.rfind('@'); at != std::string_view::npos) {
        s.remove_prefix(at + 1);
    }
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        s = close == std::string_view::npos ? std::string_view() : s.substr(1, close - 1);
    } else {
        s = s.substr(0, s.find(':'));
    }
    if (s.empty() || s.size() >= size || s.size() > kAppWpadUrlMax) {
        return false;
    }
    std::memcpy(host, s.data(), s.size());
    host[s.size()] = '\0';
    return true;
}

KelInt AppWpadParsePacResult(const char *result, AppWpadWebProxyInfo_ *answer) {
    if (result == nullptr) {
        return kAppWpadPacOk;
    }
    std::string_view rest = result;
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        std::string_view entry = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (entry.empty()) {
            continue;
        }
        size_t split = 0;
        while (split < entry.size() && !IsBlank(entry[split])) {
            ++split;
        }
        const std::string_view kind = entry.substr(0, split);
        const std::string_view where = Trim(entry.substr(split));
        if (EqualNoCase(kind, "DIRECT") && where.empty()) {
            answer->accessMethod = kAppWpadAccessDirect;
            KEL_LOG_DEBUG(Log(), "%s", "Should use direct access for this destination - No need of webproxy");
            return kAppWpadPacOk;
        }
        if (EqualNoCase(kind, "PROXY") || EqualNoCase(kind, "HTTP") || EqualNoCase(kind, "HTTPS")) {
            const char *defaultPort = EqualNoCase(kind, "HTTPS") ? "443" : "80";
            if (!SplitHostPort(where, defaultPort, answer)) {
                KEL_LOG_ERROR(Log(), "%s", "Invalid PAC entry");
                return kAppWpadPacInvalid;
            }
            return kAppWpadPacOk;
        }
        KEL_LOG_ERROR(Log(), "%s", "The webproxy type is not supported - please check network proxy setting");
        return kAppWpadPacTypeNotSupported;
    }
    return kAppWpadPacOk;
}

KelInt AppWpadRunScript(KelHttpStack *stack, const char *scriptUrl, const char *destinationUrl,
                        AppWpadWebProxyInfo_ *answer) {
    char host[kAppWpadUrlMax + 1];
    if (!AppWpadUrlHost(destinationUrl, host, sizeof host)) {
        KEL_LOG_DEBUG(Log(), "%s", "Failed to read the host of the destination URL");
        KEL_LOG_DEBUG(Log(), "%s", "One of the API failed");
        return kAppWpadPacPlatformFailed;
    }
    std::string script;
    if (scriptUrl == nullptr || scriptUrl[0] == '\0' || !FetchScript(stack, scriptUrl, &script)) {
        KEL_LOG_DEBUG(Log(), "%s", "Failed to fetch the PAC script");
        KEL_LOG_DEBUG(Log(), "%s", "One of the API failed");
        return kAppWpadPacPlatformFailed;
    }
    std::string result;
    bool ran = false;
    {
        std::lock_guard<std::mutex> lock(pacMutex);
        pacparser_set_error_printer(LogPacError);
        if (pacparser_init() != 0) {
            if (pacparser_parse_pac_string(script.c_str()) != 0) {
                // The answer belongs to the engine. The library keeps a quoted
                // copy of the URL it never frees (a few bytes a lookup, and
                // lookups are cached for a day); the leak checker is told so.
                [[maybe_unused]] LeakCheckPause pause;
                const char *found = pacparser_find_proxy(destinationUrl, host);
                if (found != nullptr) {
                    result = found;
                    ran = true;
                }
            }
            pacparser_cleanup();
        }
    }
    if (!ran) {
        KEL_LOG_DEBUG(Log(), "%s", "Failed to run the PAC script");
        KEL_LOG_DEBUG(Log(), "%s", "One of the API failed");
        return kAppWpadPacPlatformFailed;
    }
    return AppWpadParsePacResult(result.c_str(), answer);
}
