#include "Products/Client/ClientLib/Config/AppConfigurationStore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <map>
#include <mutex>
#include <string>

#include "Kel/Os/KelLog.h"
#include "Products/Common/WpadClient/AppWpadSystem.h"

namespace {

KelInt LogCategory(void) { return KelLogGetCategoryByName("App"); }

constexpr const char *kUnversionedGroup = "General";

struct Registered {
    KelUint32 type;
    KelUint32 number;
    std::string text;
};

std::mutex storeMutex;
std::string folderSetting;
std::string filePath;
GKeyFile *keyFile = nullptr;
// While held, writes change the loaded file only; the release writes it once.
// The start fills dozens of defaults, each of which otherwise cost a write
// and two fsyncs (about a millisecond each).
int holds = 0;
bool unwritten = false;
std::map<std::string, Registered> registered;

std::string DefaultFolder(void) {
    const char *config = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char *home = getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/TalvoDesktop";
}

bool MakeFolders(const std::string &folder) {
    std::string partial;
    for (KelSizeT i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            partial = folder.substr(0, i);
            if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

const char *Group(const char *version) { return version != nullptr && version[0] != '\0' ? version : kUnversionedGroup; }

// Writes the key file through a temporary file, fsync, rename and a sync of
// the folder; true only when all of it succeeded.
bool Persist(void) {
    gsize length = 0;
    gchar *data = g_key_file_to_data(keyFile, &length, nullptr);
    if (data == nullptr) {
        return false;
    }
    const std::string folder = filePath.substr(0, filePath.rfind('/'));
    std::string temporary = filePath + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    bool ok = fd >= 0;
    if (ok) {
        ok = fchmod(fd, 0600) == 0;
        const char *p = data;
        gsize left = length;
        while (ok && left > 0) {
            const ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ok = n > 0;
            if (ok) {
                p += n;
                left -= static_cast<gsize>(n);
            }
        }
        ok = ok && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(temporary.c_str(), filePath.c_str()) == 0;
        if (!ok) {
            unlink(temporary.c_str());
        } else {
            const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ok = dir >= 0 && fsync(dir) == 0;
            if (dir >= 0) {
                close(dir);
            }
        }
    }
    g_free(data);
    return ok;
}

void Load(void) {
    if (keyFile != nullptr) {
        g_key_file_free(keyFile);
    }
    keyFile = g_key_file_new();
    GError *error = nullptr;
    if (g_key_file_load_from_file(keyFile, filePath.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
        return;
    }
    const bool missing = error != nullptr && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT;
    if (!missing) {
        const std::string aside = filePath + ".bad";
        KEL_LOG_ERROR(LogCategory(), "configuration file %s is damaged (%s); kept as %s, starting from defaults",
                      filePath.c_str(), error != nullptr ? error->message : "unknown error", aside.c_str());
        rename(filePath.c_str(), aside.c_str());
        g_key_file_free(keyFile);
        keyFile = g_key_file_new();
    }
    if (error != nullptr) {
        g_error_free(error);
    }
}

char *CopyText(KelAllocator *allocator, const char *text) {
    const KelSizeT n = strlen(text) + 1;
    char *copy = static_cast<char *>(KelAllocatorAllocate(allocator, n));
    if (copy != nullptr) {
        memcpy(copy, text, n);
    }
    return copy;
}

bool ReadRegistered(const std::string &key, KelUint32 type, void *out, KelAllocator *allocator) {
    const auto it = registered.find(key);
    if (it == registered.end() || it->second.type != type) {
        return false;
    }
    switch (type) {
    case kAppConfigTypeString: {
        char *copy = CopyText(allocator, it->second.text.c_str());
        if (copy == nullptr) {
            KEL_LOG_ERROR(LogCategory(), "%s", "KelStringAssignCStr() returned error!");
            return false;
        }
        *static_cast<char **>(out) = copy;
        return true;
    }
    case kAppConfigTypeUnsigned:
        *static_cast<KelUint32 *>(out) = it->second.number;
        return true;
    case kAppConfigTypeBool:
        *static_cast<KelUint8 *>(out) = it->second.number != 0 ? 1 : 0;
        return true;
    default:
        return false;
    }
}

}  // namespace

void AppConfigurationListResultRelease(AppConfigurationListResult_ *list) {
    if (list->entries == nullptr) {
        return;
    }
    for (KelUint32 i = 0; i < list->count; ++i) {
        KelAllocatorDeallocate(list->allocator, list->entries[i], strlen(list->entries[i]) + 1);
    }
    KelAllocatorDeallocate(list->allocator, list->entries, sizeof(char *) * (list->count == 0 ? 1 : list->count));
    list->entries = nullptr;
    list->count = 0;
}

void AppConfigurationStoreSetFolder(const char *folder) {
    std::lock_guard<std::mutex> lock(storeMutex);
    folderSetting = folder != nullptr ? folder : "";
}

const char *AppConfigurationStoreGetFilePath(void) {
    std::lock_guard<std::mutex> lock(storeMutex);
    return filePath.c_str();
}

KelBool AppConfigurationInitialize_(const char *, const AppConfigurationKeyEntry_ *strings, KelUint32 stringCount,
                                    const AppConfigurationKeyEntry_ *unsignedValues, KelUint32 unsignedCount,
                                    const AppConfigurationKeyEntry_ *bools, KelUint32 boolCount) {
    std::lock_guard<std::mutex> lock(storeMutex);
    const std::string folder = folderSetting.empty() ? DefaultFolder() : folderSetting;
    if (!MakeFolders(folder)) {
        KEL_LOG_ERROR(LogCategory(), "cannot make the configuration folder %s: %s", folder.c_str(), strerror(errno));
        return false;
    }
    filePath = folder + "/configuration";
    Load();
    registered.clear();
    const struct {
        const AppConfigurationKeyEntry_ *table;
        KelUint32 count;
        KelUint32 type;
    } tables[] = {{strings, stringCount, kAppConfigTypeString},
                  {unsignedValues, unsignedCount, kAppConfigTypeUnsigned},
                  {bools, boolCount, kAppConfigTypeBool}};
    for (const auto &t : tables) {
        for (KelUint32 i = 0; i < t.count; ++i) {
            if ((t.table[i].flags & kAppConfigFlagDefault) != 0) {
                registered[t.table[i].key] =
                    Registered{t.type, t.table[i].number, t.table[i].text != nullptr ? t.table[i].text : ""};
            }
        }
    }
    return true;
}

void AppConfigurationUninitialize_(void) {
    std::lock_guard<std::mutex> lock(storeMutex);
    if (keyFile != nullptr) {
        g_key_file_free(keyFile);
        keyFile = nullptr;
    }
    registered.clear();
    holds = 0;
    unwritten = false;
}

KelBool AppConfigurationSetValueWithVersionAndLength_(const char *version, const char *key, KelUint32 type,
                                                      const void *value, KelUint32 length) {
    std::lock_guard<std::mutex> lock(storeMutex);
    if (keyFile == nullptr || key == nullptr) {
        return false;
    }
    const char *group = Group(version);
    switch (type) {
    case kAppConfigTypeList: {
        const auto *list = static_cast<const AppConfigurationListValue_ *>(value);
        const gchar *empty[] = {nullptr};
        if (list->count == 0) {
            g_key_file_set_string_list(keyFile, group, key, empty, 0);
        } else {
            auto **entries = g_new0(const gchar *, list->count + 1);
            for (KelUint32 i = 0; i < list->count; ++i) {
                entries[i] = list->entries[i] != nullptr ? list->entries[i] : "";
            }
            g_key_file_set_string_list(keyFile, group, key, entries, list->count);
            g_free(entries);
        }
        break;
    }
    case kAppConfigTypeString: {
        const char *text = static_cast<const char *>(value);
        g_key_file_set_string(keyFile, group, key, text != nullptr ? text : "");
        break;
    }
    case kAppConfigTypeUnsigned:
        g_key_file_set_uint64(keyFile, group, key, *static_cast<const KelUint32 *>(value));
        break;
    case kAppConfigTypeBool:
        g_key_file_set_boolean(keyFile, group, key, *static_cast<const KelUint8 *>(value) != 0);
        break;
    case kAppConfigTypeBinary: {
        gchar *text = g_base64_encode(static_cast<const guchar *>(value), length);
        g_key_file_set_string(keyFile, group, key, text);
        g_free(text);
        break;
    }
    default:
        KEL_LOG_ERROR(LogCategory(), "unknown configuration type %u!", type);
        return false;
    }
    if (holds > 0) {
        unwritten = true;
        return true;
    }
    if (!Persist()) {
        KEL_LOG_ERROR(LogCategory(), "writing %s did not reach the disk: %s", filePath.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void AppConfigurationStoreHold_(void) {
    std::lock_guard<std::mutex> lock(storeMutex);
    ++holds;
}

KelBool AppConfigurationStoreRelease_(void) {
    std::lock_guard<std::mutex> lock(storeMutex);
    if (holds == 0 || --holds > 0 || !unwritten) {
        return true;
    }
    unwritten = false;
    if (keyFile == nullptr || !Persist()) {
        KEL_LOG_ERROR(LogCategory(), "writing %s did not reach the disk: %s", filePath.c_str(), strerror(errno));
        return false;
    }
    return true;
}

KelBool AppConfigurationSetValueWithLength_(const char *key, KelUint32 type, const void *value, KelUint32 length,
                                            KelAllocator *) {
    return AppConfigurationSetValueWithVersionAndLength_(kAppConfigVersion, key, type, value, length);
}

KelBool AppConfigurationSetValueWithVersion_(const char *version, const char *key, KelUint32 type, const void *value) {
    return AppConfigurationSetValueWithVersionAndLength_(version, key, type, value, 0);
}

KelBool AppConfigurationSetValue_(const char *key, KelUint32 type, const void *value, KelAllocator *) {
    return AppConfigurationSetValueWithVersionAndLength_(kAppConfigVersion, key, type, value, 0);
}

KelBool AppConfigurationQueryValueWithVersionAndLength_(const char *version, const char *key, KelUint32 type,
                                                        void *out, KelUint32 *length, KelAllocator *allocator) {
    std::lock_guard<std::mutex> lock(storeMutex);
    if (keyFile == nullptr) {
        return false;
    }
    const char *group = Group(version);
    const bool unversioned = version == nullptr || version[0] == '\0';
    if (key == nullptr || !g_key_file_has_key(keyFile, group, key, nullptr)) {
        if (unversioned && key != nullptr && ReadRegistered(key, type, out, allocator)) {
            return true;
        }
        KEL_LOG_DEBUG(LogCategory(), "query of object %s in user defaults found nothing!",
                      key != nullptr ? key : "<null>");
        return false;
    }
    GError *error = nullptr;
    bool ok = false;
    switch (type) {
    case kAppConfigTypeList: {
        gsize count = 0;
        gchar **entries = g_key_file_get_string_list(keyFile, group, key, &count, &error);
        if (error != nullptr) {
            // An empty list is stored as an empty value.
            gchar *raw = g_key_file_get_value(keyFile, group, key, nullptr);
            if (raw != nullptr && raw[0] == '\0') {
                count = 0;
                g_clear_error(&error);
            }
            g_free(raw);
        }
        if (error == nullptr) {
            auto *list = static_cast<AppConfigurationListResult_ *>(out);
            AppConfigurationListResult_ fresh{nullptr, 0, allocator};
            fresh.entries = static_cast<char **>(
                KelAllocatorAllocateArray_(allocator, count == 0 ? 1 : count, sizeof(char *)));
            ok = fresh.entries != nullptr;
            for (gsize i = 0; ok && i < count; ++i) {
                fresh.entries[i] = CopyText(allocator, entries[i]);
                ok = fresh.entries[i] != nullptr;
                if (ok) {
                    fresh.count = static_cast<KelUint32>(i + 1);
                }
            }
            if (ok) {
                AppConfigurationListResultRelease(list);
                *list = fresh;
            } else {
                KEL_LOG_ERROR(LogCategory(), "%s", "KelVectorPushBack() returned error!");
                if (fresh.entries != nullptr) {
                    AppConfigurationListResultRelease(&fresh);
                }
            }
        }
        g_strfreev(entries);
        break;
    }
    case kAppConfigTypeString: {
        gchar *text = g_key_file_get_string(keyFile, group, key, &error);
        // A value with a bad escape can come back together with an error.
        if (text != nullptr && error == nullptr) {
            char *copy = CopyText(allocator, text);
            ok = copy != nullptr;
            if (ok) {
                *static_cast<char **>(out) = copy;
            } else {
                KEL_LOG_ERROR(LogCategory(), "%s", "KelStringAssignCStr() returned error!");
            }
        }
        g_free(text);
        break;
    }
    case kAppConfigTypeUnsigned: {
        const guint64 number = g_key_file_get_uint64(keyFile, group, key, &error);
        ok = error == nullptr && number <= 0xffffffffu;
        if (ok) {
            *static_cast<KelUint32 *>(out) = static_cast<KelUint32>(number);
        }
        break;
    }
    case kAppConfigTypeBool: {
        const gboolean value = g_key_file_get_boolean(keyFile, group, key, &error);
        ok = error == nullptr;
        if (ok) {
            *static_cast<KelUint8 *>(out) = value ? 1 : 0;
        }
        break;
    }
    case kAppConfigTypeBinary: {
        gchar *text = g_key_file_get_string(keyFile, group, key, &error);
        if (text != nullptr && error == nullptr && length != nullptr) {
            gsize n = 0;
            guchar *bytes = g_base64_decode(text, &n);
            const KelUint32 copy = n < *length ? static_cast<KelUint32>(n) : *length;
            if (copy > 0) {
                memcpy(out, bytes, copy);
            }
            *length = copy;
            g_free(bytes);
            ok = true;
        }
        g_free(text);
        break;
    }
    default:
        KEL_LOG_ERROR(LogCategory(), "unknown configuration type %u!", type);
        return false;
    }
    if (error != nullptr) {
        KEL_LOG_WARNING(LogCategory(), "value of %s in the configuration is not of the expected kind: %s", key,
                        error->message);
        g_error_free(error);
        return false;
    }
    return ok;
}

KelBool AppConfigurationQueryValueWithLength_(const char *key, KelUint32 type, void *out, KelUint32 *length,
                                              KelAllocator *allocator) {
    return AppConfigurationQueryValueWithVersionAndLength_(kAppConfigVersion, key, type, out, length, allocator);
}

KelBool AppConfigurationQueryValueWithVersion_(const char *version, const char *key, KelUint32 type, void *out,
                                               KelAllocator *allocator) {
    return AppConfigurationQueryValueWithVersionAndLength_(version, key, type, out, nullptr, allocator);
}

KelBool AppConfigurationQueryValue_(const char *key, KelUint32 type, void *out, KelAllocator *allocator) {
    return AppConfigurationQueryValueWithVersionAndLength_(kAppConfigVersion, key, type, out, nullptr, allocator);
}

KelBool AppConfigurationSetValueWithPath_(const char *, const char *, const char *, KelUint32, const void *,
                                          KelAllocator *) {
    return false;
}
KelBool AppConfigurationQueryValueWithPath_(const char *, const char *, const char *, KelUint32, void *,
                                            KelAllocator *) {
    return false;
}
KelBool AppConfigurationKeyExists_(const char *) { return true; }

KelBool AppConfigurationSetValueWithVersionAndLength(const char *version, const char *key, KelUint32 type,
                                                     const void *value, KelUint32 length) {
    return AppConfigurationSetValueWithVersionAndLength_(version, key, type, value, length);
}
KelBool AppConfigurationSetValueWithLength(const char *key, KelUint32 type, const void *value, KelUint32 length,
                                           KelAllocator *allocator) {
    return AppConfigurationSetValueWithLength_(key, type, value, length, allocator);
}
KelBool AppConfigurationSetValueWithPath(const char *root, const char *path, const char *key, KelUint32 type,
                                         const void *value, KelAllocator *allocator) {
    return AppConfigurationSetValueWithPath_(root, path, key, type, value, allocator);
}
KelBool AppConfigurationSetValue(const char *key, KelUint32 type, const void *value, KelAllocator *allocator) {
    return AppConfigurationSetValue_(key, type, value, allocator);
}
KelBool AppConfigurationQueryValueWithVersionAndLength(const char *version, const char *key, KelUint32 type, void *out,
                                                       KelUint32 *length, KelAllocator *allocator) {
    return AppConfigurationQueryValueWithVersionAndLength_(version, key, type, out, length, allocator);
}
KelBool AppConfigurationQueryValueWithLength(const char *key, KelUint32 type, void *out, KelUint32 *length,
                                             KelAllocator *allocator) {
    return AppConfigurationQueryValueWithLength_(key, type, out, length, allocator);
}
KelBool AppConfigurationQueryValueWithPath(const char *root, const char *path, const char *key, KelUint32 type,
                                           void *out, KelAllocator *allocator) {
    return AppConfigurationQueryValueWithPath_(root, path, key, type, out, allocator);
}
KelBool AppConfigurationKeyExists(const char *key) { return AppConfigurationKeyExists_(key); }

namespace {

// The system's answer for a probe destination: HTTPS first, then HTTP.
bool SystemAnswer(AppWpadSystemAnswer *answer) {
    memset(answer, 0, sizeof *answer);
    if (AppWpadSystemProxiesForUrl("https://talvo-client.invalid/", answer) && answer->accessMethod != 2) {
        return true;
    }
    memset(answer, 0, sizeof *answer);
    return AppWpadSystemProxiesForUrl("http://talvo-client.invalid/", answer) && answer->accessMethod != 2;
}

}  // namespace

const char *SystemWebProxyPort(void) {
    static thread_local char buffer[7];
    AppWpadSystemAnswer answer;
    buffer[0] = '\0';
    if (SystemAnswer(&answer) && answer.accessMethod == 1) {
        snprintf(buffer, sizeof buffer, "%s", answer.port);
    }
    return buffer;
}

const char *SystemWebProxyAddress(void) {
    static thread_local char buffer[257];
    AppWpadSystemAnswer answer;
    buffer[0] = '\0';
    if (SystemAnswer(&answer) && answer.accessMethod == 1) {
        snprintf(buffer, sizeof buffer, "%s", answer.host);
    }
    return buffer;
}

const char *SystemWebProxyConfigScriptUrl(void) {
    static thread_local char buffer[257];
    AppWpadSystemAnswer answer;
    buffer[0] = '\0';
    if (SystemAnswer(&answer) && answer.accessMethod == 3) {
        snprintf(buffer, sizeof buffer, "%s", answer.scriptUrl);
    }
    return buffer;
}

KelBool SystemReadDefaultConnectionSettings(KelUint32 *settings) {
    AppWpadSystemAnswer answer;
    if (!SystemAnswer(&answer)) {
        return false;
    }
    if (answer.accessMethod == 1) {
        *settings |= 0x100;
    } else if (answer.accessMethod == 3) {
        *settings |= answer.scriptUrl[0] != '\0' ? 0x80 : 0x40;
    } else {
        return false;
    }
    return true;
}
