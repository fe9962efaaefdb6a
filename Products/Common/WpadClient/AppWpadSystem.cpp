#include "Products/Common/WpadClient/AppWpadSystem.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Kel/Os/KelLog.h"
#include "Products/Common/WpadClient/AppWpadLog.h"
#include "Products/Common/WpadClient/AppWpadPac.h"

namespace {

KelInt Log() { return AppWpadGetLog(); }

bool CopyText(std::string_view text, char *out, size_t size) {
    if (text.size() >= size) {
        return false;
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (Lower(text[text.size() - suffix.size() + i]) != Lower(suffix[i])) {
            return false;
        }
    }
    return true;
}

// One exclusion entry ("*", a host, ".domain" or "*.domain") against a host.
bool Excludes(std::string_view entry, std::string_view host) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
        entry.remove_prefix(1);
    }
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
        entry.remove_suffix(1);
    }
    if (entry.empty()) {
        return false;
    }
    if (entry == "*") {
        return true;
    }
    if (entry.substr(0, 2) == "*.") {
        entry.remove_prefix(1);
    }
    if (entry.front() == '.') {
        return EndsWithNoCase(host, entry) || (host.size() + 1 == entry.size() && EndsWithNoCase(host, entry.substr(1)));
    }
    return host.size() == entry.size() ? EndsWithNoCase(host, entry)
                                       : EndsWithNoCase(host, entry) && host[host.size() - entry.size() - 1] == '.';
}

bool IsHttps(const char *url) { return std::strncmp(url, "https:", 6) == 0; }

// A proxy written "http://[user@]host[:port][/]" or "host[:port]".
bool ReadProxyUrl(std::string_view value, AppWpadSystemAnswer *answer) {
    if (const size_t scheme = value.find("://"); scheme != std::string_view::npos) {
        value.remove_prefix(scheme + 3);
    }
    value = value.substr(0, value.find('/'));
    if (const size_t at = value.rfind('@'); at != std::string_view::npos) {
        value.remove_prefix(at + 1);
    }
    AppWpadWebProxyInfo_ parsed{};
    const std::string entry = "PROXY " + std::string(value);
    if (value.empty() || AppWpadParsePacResult(entry.c_str(), &parsed) != kAppWpadPacOk ||
        parsed.accessMethod != kAppWpadAccessProxy) {
        return false;
    }
    answer->accessMethod = kAppWpadAccessProxy;
    std::memcpy(answer->host, parsed.host, sizeof answer->host);
    std::memcpy(answer->port, parsed.port, sizeof answer->port);
    return true;
}

const char *Environment(const char *lower, const char *upper) {
    const char *value = std::getenv(lower);
    if (value == nullptr || value[0] == '\0') {
        value = std::getenv(upper);
    }
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

bool FromEnvironment(const char *url, const char *host, AppWpadSystemAnswer *answer) {
    const char *proxy = IsHttps(url) ? Environment("https_proxy", "HTTPS_PROXY") : Environment("http_proxy", "HTTP_PROXY");
    if (proxy == nullptr) {
        return false;
    }
    if (const char *noProxy = Environment("no_proxy", "NO_PROXY"); noProxy != nullptr) {
        std::string_view list = noProxy;
        while (!list.empty()) {
            const size_t comma = list.find(',');
            if (Excludes(list.substr(0, comma), host)) {
                answer->accessMethod = kAppWpadAccessDirect;
                return true;
            }
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    return ReadProxyUrl(proxy, answer);
}

bool FromGSettings(const char *url, const char *host, AppWpadSystemAnswer *answer) {
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    GSettingsSchema *schema =
        source == nullptr ? nullptr : g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (schema == nullptr) {
        KEL_LOG_DEBUG(Log(), "%s", "ProxiesForURL: Failed to find proxySettings");
        return false;
    }
    g_settings_schema_unref(schema);
    GSettings *settings = g_settings_new("org.gnome.system.proxy");
    gchar *mode = g_settings_get_string(settings, "mode");
    bool found = false;
    if (std::strcmp(mode, "none") == 0) {
        answer->accessMethod = kAppWpadAccessDirect;
        found = true;
    } else if (std::strcmp(mode, "auto") == 0) {
        gchar *script = g_settings_get_string(settings, "autoconfig-url");
        found = script[0] != '\0' && CopyText(script, answer->scriptUrl, sizeof answer->scriptUrl);
        if (found) {
            answer->accessMethod = kAppWpadAccessScript;
        } else {
            KEL_LOG_DEBUG(Log(), "%s", "ProxiesForURL: Failed to find proxies");
        }
        g_free(script);
    } else if (std::strcmp(mode, "manual") == 0) {
        gchar **ignore = g_settings_get_strv(settings, "ignore-hosts");
        for (gchar **entry = ignore; entry != nullptr && *entry != nullptr && !found; ++entry) {
            if (Excludes(*entry, host)) {
                answer->accessMethod = kAppWpadAccessDirect;
                found = true;
            }
        }
        g_strfreev(ignore);
        if (!found) {
            GSettings *child = g_settings_get_child(settings, IsHttps(url) ? "https" : "http");
            gchar *proxyHost = g_settings_get_string(child, "host");
            const gint port = g_settings_get_int(child, "port");
            const std::string text = std::string(proxyHost) + ":" + std::to_string(port);
            found = proxyHost[0] != '\0' && ReadProxyUrl(text, answer);
            if (!found) {
                KEL_LOG_DEBUG(Log(), "%s", "ProxiesForURL: Failed to find proxies");
            }
            g_free(proxyHost);
            g_object_unref(child);
        }
    } else {
        KEL_LOG_ERROR(Log(), "%s", "The webproxy type is not supported - please check network proxy setting");
    }
    g_free(mode);
    g_object_unref(settings);
    return found;
}

}  // namespace

KelBool AppWpadSystemProxiesForUrl(const char *url, AppWpadSystemAnswer *answer) {
    *answer = AppWpadSystemAnswer{};
    char host[kAppWpadUrlMax + 1];
    if (url == nullptr || !AppWpadUrlHost(url, host, sizeof host)) {
        KEL_LOG_DEBUG(Log(), "%s", "ProxiesForURL: Failed to find url");
        return false;
    }
    return FromEnvironment(url, host, answer) || FromGSettings(url, host, answer);
}
