#include "Products/Client/ClientLib/Config/AppConfiguration.h"

#include <string.h>

#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Config/AppSecretService.h"

AppConfiguration_ appConfig;

struct AppConfigurationText_ {
    AppConfigurationText_ *next;
    KelSizeT size;  // of the whole node
    char text[1];
};

namespace {

KelInt LogCategory(void) { return KelLogGetCategoryByName("App"); }

constexpr KelSizeT kWorkSize = kAppProtectedBlockSize + 32;
constexpr const char *kProtectedZone = "Protected Zone";
const char *const kDefaultWhiteList[] = {"Creo Parametric", "creo parametric", "Hyperspace", "hyperspace"};

// A copy of text owned by the record until destruction; null when memory runs
// out. Call with the mutex held.
const char *KeepText(AppConfiguration_ *config, const char *text) {
    const KelSizeT length = strlen(text);
    const KelSizeT size = offsetof(AppConfigurationText_, text) + length + 1;
    auto *node = static_cast<AppConfigurationText_ *>(KelAllocatorAllocate(config->allocator, size));
    if (node == nullptr) {
        return nullptr;
    }
    node->next = config->texts;
    node->size = size;
    memcpy(node->text, text, length + 1);
    config->texts = node;
    return node->text;
}

bool WriteList(AppConfiguration_ *config, KelUint32 list) {
    const AppConfigurationList_ &l = config->lists[list];
    const AppConfigurationListValue_ value{l.entries, l.count};
    return AppConfigurationSetValue_(kAppConfigListTable[list].key, kAppConfigTypeList, &value, config->allocator);
}

bool PushEntry(AppConfiguration_ *config, KelUint32 list, const char *text) {
    AppConfigurationList_ &l = config->lists[list];
    if (l.count == l.capacity) {
        const KelUint32 capacity = l.capacity == 0 ? 8 : l.capacity * 2;
        auto *entries =
            static_cast<const char **>(KelAllocatorAllocateArray_(config->allocator, capacity, sizeof(const char *)));
        if (entries == nullptr) {
            return false;
        }
        if (l.count > 0) {
            memcpy(entries, l.entries, sizeof(const char *) * l.count);
        }
        if (l.entries != nullptr) {
            KelAllocatorDeallocate(config->allocator, l.entries, sizeof(const char *) * l.capacity);
        }
        l.entries = entries;
        l.capacity = capacity;
    }
    l.entries[l.count++] = text;
    return true;
}

void ReleaseAll(AppConfiguration_ *config) {
    for (AppConfigurationList_ &l : config->lists) {
        if (l.entries != nullptr) {
            KelAllocatorDeallocate(config->allocator, l.entries, sizeof(const char *) * l.capacity);
        }
        l = AppConfigurationList_{nullptr, 0, 0};
    }
    while (config->texts != nullptr) {
        AppConfigurationText_ *next = config->texts->next;
        KelAllocatorDeallocate(config->allocator, config->texts, config->texts->size);
        config->texts = next;
    }
    for (auto &s : config->strings) {
        s = nullptr;
    }
}

bool StoreUnsigned(AppConfiguration_ *config, KelUint32 key, KelUint32 value, const char *field) {
    if (!AppConfigurationSetValue_(kAppConfigUnsignedTable[key].key, kAppConfigTypeUnsigned, &value,
                                   config->allocator)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", field);
        return false;
    }
    return true;
}

// Reads one list key into the record, or writes it empty (the white list
// with its defaults) when missing.
bool InitList(AppConfiguration_ *config, KelUint32 list, const char *version) {
    KelMutexLocker lock(&config->mutex);
    AppConfigurationListResult_ result{nullptr, 0, config->allocator};
    const char *key = kAppConfigListTable[list].key;
    if (AppConfigurationQueryValueWithVersion_(version, key, kAppConfigTypeList, &result, config->allocator)) {
        config->lists[list].count = 0;
        bool ok = true;
        for (KelUint32 i = 0; ok && i < result.count; ++i) {
            const char *text = KeepText(config, result.entries[i]);
            ok = text != nullptr && PushEntry(config, list, text);
        }
        AppConfigurationListResultRelease(&result);
        if (version != nullptr && version[0] == '\0' && ok) {
            ok = WriteList(config, list);  // migration: copy into the version
        }
        return ok;
    }
    if (version != nullptr && version[0] == '\0') {
        return true;  // nothing to migrate
    }
    KEL_LOG_WARNING(LogCategory(), "AppConfigurationQueryValue_() returned KEL_FALSE for %s", key);
    config->lists[list].count = 0;
    if (!WriteList(config, list)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "ClearListOfStringField() returned error!");
        return false;
    }
    if (list == kAppConfigListSharableWindowWhiteList) {
        for (KelUint32 i = 0; i < 4; ++i) {
            if (!AppConfigurationListAdd_(config, list, kDefaultWhiteList[i])) {
                KEL_LOG_DEBUG(LogCategory(), "Failed to add default window white list at index = %u in %s", i, key);
            }
        }
        KEL_LOG_INFO(LogCategory(), "Created default white list for %s", key);
    }
    return true;
}

// Reads a string, unsigned or bool key from a level. With migrate, a key
// found at the unversioned level is written into the version; otherwise a
// missing key with flag D takes its default and is written.
bool InitScalar(AppConfiguration_ *config, KelUint32 type, KelUint32 index, bool migrate) {
    KelMutexLocker lock(&config->mutex);
    const AppConfigurationKeyEntry_ &entry = type == kAppConfigTypeString     ? kAppConfigStringTable[index]
                                             : type == kAppConfigTypeUnsigned ? kAppConfigUnsignedTable[index]
                                                                              : kAppConfigBoolTable[index];
    const char *version = migrate ? "" : kAppConfigVersion;
    bool found = false;
    if (type == kAppConfigTypeString) {
        char *text = nullptr;
        found = AppConfigurationQueryValueWithVersion_(version, entry.key, type, &text, config->allocator);
        if (found) {
            const char *kept = KeepText(config, text);
            KelAllocatorDeallocate(config->allocator, text, strlen(text) + 1);
            if (kept == nullptr) {
                KEL_LOG_ERROR(LogCategory(), "%s", "KelStringAssignCStr() returned error!");
                return false;
            }
            config->strings[index] = kept;
        }
    } else if (type == kAppConfigTypeUnsigned) {
        KelUint32 value = 0;
        found = AppConfigurationQueryValueWithVersion_(version, entry.key, type, &value, config->allocator);
        if (found) {
            config->unsignedValues[index] = value;
        }
    } else {
        KelUint8 value = 0;
        found = AppConfigurationQueryValueWithVersion_(version, entry.key, type, &value, config->allocator);
        if (found) {
            config->bools[index] = value;
        }
    }
    if (migrate) {
        if (!found) {
            return true;
        }
    } else if (found || (entry.flags & kAppConfigFlagDefault) == 0) {
        return true;
    } else {
        KEL_LOG_WARNING(LogCategory(), "AppConfigurationQueryValue_() returned KEL_FALSE for %s", entry.key);
        if (type == kAppConfigTypeString) {
            const char *kept = KeepText(config, entry.text != nullptr ? entry.text : "");
            if (kept == nullptr) {
                return false;
            }
            config->strings[index] = kept;
        } else if (type == kAppConfigTypeUnsigned) {
            config->unsignedValues[index] = entry.number;
        } else {
            config->bools[index] = entry.number != 0 ? 1 : 0;
        }
    }
    KelBool written;
    const char *field;
    if (type == kAppConfigTypeString) {
        const char *text = config->strings[index].load();
        written = AppConfigurationSetValue_(entry.key, type, text != nullptr ? text : "", config->allocator);
        field = "SetStringField() returned error!";
    } else if (type == kAppConfigTypeUnsigned) {
        const KelUint32 value = config->unsignedValues[index];
        written = AppConfigurationSetValue_(entry.key, type, &value, config->allocator);
        field = "SetUnsignedIntField() returned error!";
    } else {
        const KelUint8 value = config->bools[index];
        written = AppConfigurationSetValue_(entry.key, type, &value, config->allocator);
        field = "SetBoolField() returned error!";
    }
    if (!written) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", field);
    }
    return written;
}

void Migrate(AppConfiguration_ *config) {
    KelUint32 probe = 0;
    const bool unversioned = AppConfigurationQueryValueWithVersion_(
        "", kAppConfigUnsignedTable[kAppConfigUnsignedCurrentLanguage].key, kAppConfigTypeUnsigned, &probe,
        config->allocator);
    const bool versioned = AppConfigurationQueryValueWithVersion_(
        kAppConfigVersion, kAppConfigUnsignedTable[kAppConfigUnsignedCurrentLanguage].key, kAppConfigTypeUnsigned,
        &probe, config->allocator);
    if (!unversioned || versioned) {
        return;
    }
    KEL_LOG_WARNING(LogCategory(), "%s", "Migrating configuration data...");
    for (KelUint32 i = 0; i < kAppConfigListCount; ++i) {
        if ((kAppConfigListTable[i].flags & kAppConfigFlagMigrate) != 0) {
            InitList(config, i, "");
        }
    }
    const struct {
        KelUint32 type;
        const AppConfigurationKeyEntry_ *table;
        KelUint32 count;
    } scalars[] = {{kAppConfigTypeString, kAppConfigStringTable, kAppConfigStringCount},
                   {kAppConfigTypeUnsigned, kAppConfigUnsignedTable, kAppConfigUnsignedCount},
                   {kAppConfigTypeBool, kAppConfigBoolTable, kAppConfigBoolCount}};
    for (const auto &s : scalars) {
        for (KelUint32 i = 0; i < s.count; ++i) {
            if ((s.table[i].flags & kAppConfigFlagMigrate) != 0) {
                InitScalar(config, s.type, i, true);
            }
        }
    }
    KEL_LOG_WARNING(LogCategory(), "%s", "Migrating configuration data complete.");
}

bool InitFields(AppConfiguration_ *config) {
    for (KelUint32 i = 0; i < kAppConfigListCount; ++i) {
        if (!InitList(config, i, kAppConfigVersion)) {
            return false;
        }
    }
    for (KelUint32 i = 0; i < kAppConfigStringCount; ++i) {
        if (!InitScalar(config, kAppConfigTypeString, i, false)) {
            return false;
        }
    }
    for (KelUint32 i = 0; i < kAppConfigUnsignedCount; ++i) {
        if (!InitScalar(config, kAppConfigTypeUnsigned, i, false)) {
            return false;
        }
    }
    for (KelUint32 i = 0; i < kAppConfigBoolCount; ++i) {
        if (!InitScalar(config, kAppConfigTypeBool, i, false)) {
            return false;
        }
    }
    return true;
}

void WriteEmptyProtectedZone(AppConfiguration_ *config) {
    const KelUint8 none = 0;
    AppConfigurationSetValueWithLength_(kProtectedZone, kAppConfigTypeBinary, &none, 0, config->allocator);
}

void ReadProtectedBlock(AppConfiguration_ *config) {
    KelMutexLocker lock(&config->mutex);
    // With a Secret Service the block lives there; a block still in the file
    // (from before the service was there) is read once and moved.
    const bool keyring = AppSecretServiceAvailable();
    if (keyring) {
        KelSizeT n = kAppProtectedBlockSize;
        if (AppSecretServiceLookup(AppCryptographyGetProductName_(), config->protectedBlock, &n)) {
            return;
        }
    }
    auto *work = static_cast<KelUint8 *>(KelAllocatorAllocate(config->allocator, kWorkSize));
    if (work == nullptr) {
        return;
    }
    memset(work, 0, kWorkSize);
    KelUint32 length = kWorkSize;
    if (!AppConfigurationQueryValueWithLength_(kProtectedZone, kAppConfigTypeBinary, work, &length,
                                               config->allocator)) {
        KEL_LOG_WARNING(LogCategory(), "AppConfigurationQueryValueWithLength_() returned KEL_FALSE for %s",
                        kProtectedZone);
        WriteEmptyProtectedZone(config);
    } else if (length > 0) {
        const KelInt32 result = AppCryptographyCryptBuffer(work, &length, false, config->allocator);
        if (result != kAppCryptoOk) {
            KEL_LOG_ERROR(LogCategory(), "Cryptography error = %i", result);
            WriteEmptyProtectedZone(config);
        } else {
            // A longer block cannot come from this system's writes; only the
            // block's own size is taken.
            memcpy(config->protectedBlock, work, length < kAppProtectedBlockSize ? length : kAppProtectedBlockSize);
        }
    }
    memset(work, 0, kWorkSize);
    KelAllocatorDeallocate(config->allocator, work, kWorkSize);
    if (keyring) {
        SetBinaryField(config, config->protectedBlock);
    }
}

void CorrectVolumes(AppConfiguration_ *config) {
    if (config->unsignedValues[kAppConfigUnsignedSpeakerVolumeBoost] != 0) {
        return;
    }
    AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSpeakerVolumeV01,
                                 config->unsignedValues[kAppConfigUnsignedSpeakerVolumeV01] >> 1, true);
    AppConfigurationUnsignedSet_(config, kAppConfigUnsignedMicrophoneMasterVolume, 19661, true);
    AppConfigurationUnsignedSet_(config, kAppConfigUnsignedSpeakerVolumeBoost, 400, true);
}

void CorrectProxySettings(AppConfiguration_ *config) {
    KelUint32 value = config->unsignedValues[kAppConfigUnsignedProxySettings];
    SystemReadDefaultConnectionSettings(&value);
    value &= ~0x1c0u;
    KelUint32 stored;
    if ((value & 0x8) != 0) {
        if ((value & 0x30) != 0) {
            return;
        }
        stored = value | 0x10;
    } else {
        stored = value | 0x18;
    }
    if (AppConfigurationUnsignedSet_(config, kAppConfigUnsignedProxySettings, stored, true)) {
        KEL_LOG_INFO(LogCategory(), "%s", "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings success!");
    } else {
        KEL_LOG_ERROR(LogCategory(), "%s",
                      "AppConfigurationCorrectProxySetting:AppConfigurationSetProxySettings returned error!");
    }
}

const char *SlotText(AppConfiguration_ *config, KelSizeT offset) {
    return reinterpret_cast<const char *>(config->protectedBlock + offset);
}

KelBool SetSlot(AppConfiguration_ *config, KelSizeT offset, KelSizeT size, const char *text) {
    KelMutexLocker lock(&config->mutex);
    char *slot = reinterpret_cast<char *>(config->protectedBlock + offset);
    const KelSizeT n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0) {
        memcpy(slot, text, n);
    }
    memset(slot + n, 0, size - n);
    if (!SetBinaryField(config, config->protectedBlock)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "SetBinaryField() returned error!");
        return false;
    }
    return true;
}

}  // namespace

AppConfiguration_ *AppConfigurationConstruct(AppConfiguration_ *config, const char *folder, KelAllocator *allocator) {
    if (!AppConfigurationInitialize_(folder, kAppConfigStringTable, kAppConfigStringCount, kAppConfigUnsignedTable,
                                     kAppConfigUnsignedCount, kAppConfigBoolTable, kAppConfigBoolCount)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationInitialize_() returned error!");
        return nullptr;
    }
    config->allocator = allocator;
    if (KelMutexConstruct(&config->mutex) == nullptr) {
        KEL_LOG_ERROR(LogCategory(), "%s", "KelMutexConstruct() returned error!");
        AppConfigurationUninitialize_();
        return nullptr;
    }
    for (AppConfigurationList_ &l : config->lists) {
        l = AppConfigurationList_{nullptr, 0, 0};
    }
    for (auto &s : config->strings) {
        s = nullptr;
    }
    config->texts = nullptr;
    memset(config->protectedBlock, 0, sizeof config->protectedBlock);
    // The defaults, the migrated and the corrected values reach the disk in one write.
    AppConfigurationStoreHold_();
    Migrate(config);
    if (!InitFields(config)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "InitFields() returned error!");
        AppConfigurationStoreRelease_();
        ReleaseAll(config);
        KelMutexDestruct(&config->mutex);
        AppConfigurationUninitialize_();
        return nullptr;
    }
    ReadProtectedBlock(config);
    CorrectVolumes(config);
    CorrectProxySettings(config);
    AppConfigurationBoolSet_(config, kAppConfigBoolUpgradeToXmlCompleted, 0, true);
    AppConfigurationStoreRelease_();
    return config;
}

KelBool AppConfigurationDestruct(AppConfiguration_ *config) {
    ReleaseAll(config);
    memset(config->protectedBlock, 0, sizeof config->protectedBlock);
    const int result = KelMutexDestruct(&config->mutex);
    AppConfigurationUninitialize_();
    return result == 0;
}

// ---- generic accessors ----

KelUint32 AppConfigurationListCount_(AppConfiguration_ *config, KelUint32 list) {
    KelMutexLocker lock(&config->mutex);
    return config->lists[list].count;
}

const char *AppConfigurationListAt_(AppConfiguration_ *config, KelUint32 list, KelUint32 index) {
    KelMutexLocker lock(&config->mutex);
    const AppConfigurationList_ &l = config->lists[list];
    return index < l.count && l.entries[index] != nullptr ? l.entries[index] : "";
}

KelBool AppConfigurationListClear_(AppConfiguration_ *config, KelUint32 list) {
    KelMutexLocker lock(&config->mutex);
    config->lists[list].count = 0;
    if (!WriteList(config, list)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "ClearListOfStringField() returned error!");
        return false;
    }
    return true;
}

KelBool AppConfigurationListAdd_(AppConfiguration_ *config, KelUint32 list, const char *text) {
    KelMutexLocker lock(&config->mutex);
    const char *kept = KeepText(config, text != nullptr ? text : "");
    if (kept == nullptr) {
        KEL_LOG_ERROR(LogCategory(), "%s", "KelStringConstructCStr() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "AddToListOfStringField() returned error!");
        return false;
    }
    if (!PushEntry(config, list, kept)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "KelVectorPushBack() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "AddToListOfStringField() returned error!");
        return false;
    }
    if (!WriteList(config, list)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "AddToListOfStringField() returned error!");
        return false;
    }
    return true;
}

KelBool AppConfigurationListReplace_(AppConfiguration_ *config, KelUint32 list, const char *const *texts,
                                    KelUint32 count) {
    KelMutexLocker lock(&config->mutex);
    config->lists[list].count = 0;
    for (KelUint32 i = 0; i < count; ++i) {
        const char *kept = KeepText(config, texts[i] != nullptr ? texts[i] : "");
        if (kept == nullptr || !PushEntry(config, list, kept)) {
            KEL_LOG_ERROR(LogCategory(), "%s", "AddToListOfStringField() returned error!");
            // The file keeps what memory holds: the entries replaced so far.
            WriteList(config, list);
            return false;
        }
    }
    if (!WriteList(config, list)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        return false;
    }
    return true;
}

const char *AppConfigurationStringGet_(AppConfiguration_ *config, KelUint32 key) {
    const char *text = config->strings[key].load();
    return text != nullptr ? text : "";
}

KelBool AppConfigurationStringSet_(AppConfiguration_ *config, KelUint32 key, const char *text, KelBool store) {
    KelMutexLocker lock(&config->mutex);
    const char *kept = KeepText(config, text != nullptr ? text : "");
    if (kept == nullptr) {
        KEL_LOG_ERROR(LogCategory(), "%s", "KelStringAssignCStr() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", store ? "SetStringField() returned error!" : "UpdateStringField() returned error!");
        return false;
    }
    config->strings[key] = kept;
    if (store && !AppConfigurationSetValue_(kAppConfigStringTable[key].key, kAppConfigTypeString, kept,
                                            config->allocator)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "SetStringField() returned error!");
        return false;
    }
    return true;
}

KelUint32 AppConfigurationUnsignedGet_(AppConfiguration_ *config, KelUint32 key) {
    return config->unsignedValues[key].load();
}

KelBool AppConfigurationUnsignedSet_(AppConfiguration_ *config, KelUint32 key, KelUint32 value, KelBool store) {
    KelMutexLocker lock(&config->mutex);
    config->unsignedValues[key] = value;
    return !store || StoreUnsigned(config, key, value, "SetUnsignedIntField() returned error!");
}

KelBool AppConfigurationBoolGet_(AppConfiguration_ *config, KelUint32 key) { return config->bools[key].load() != 0; }

KelBool AppConfigurationBoolSet_(AppConfiguration_ *config, KelUint32 key, KelUint8 value, KelBool store) {
    KelMutexLocker lock(&config->mutex);
    config->bools[key] = value;
    if (store && !AppConfigurationSetValue_(kAppConfigBoolTable[key].key, kAppConfigTypeBool, &value,
                                            config->allocator)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "SetBoolField() returned error!");
        return false;
    }
    return true;
}

// ---- keys with their own behaviour ----

KelUint32 AppConfigurationGetProxySettings(AppConfiguration_ *config) {
    KelUint32 value = config->unsignedValues[kAppConfigUnsignedProxySettings].load();
    SystemReadDefaultConnectionSettings(&value);
    return value;
}

KelBool AppConfigurationSetProxySettings(AppConfiguration_ *config, KelUint32 value) {
    // The system's bits are read anew on every get and never stored.
    return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedProxySettings, value & ~0x1c0u, true);
}

KelBool AppConfigurationForceProxyEnabled(AppConfiguration_ *config) {
    return (config->unsignedValues[kAppConfigUnsignedProxySettings].load() & 0x1) != 0;
}

KelBool AppConfigurationSetCurrentLanguage(AppConfiguration_ *config, KelUint32 language) {
    if (language > 17) {
        KEL_LOG_WARNING(LogCategory(), "Invalid Language code %d. Setting to default (English).",
                        static_cast<int>(language));
        language = 0;
    }
    return AppConfigurationUnsignedSet_(config, kAppConfigUnsignedCurrentLanguage, language, true);
}

KelBool AppConfigurationEchoDetectionEnabled(AppConfiguration_ *) { return false; }
KelBool AppConfigurationRetryToKRUsingTalvoProxyDisabled(AppConfiguration_ *) { return false; }

KelUint32 AppConfigurationGetCurrentTalvoProxy(AppConfiguration_ *config) { return config->currentTalvoProxy.load(); }

KelBool AppConfigurationSetCurrentTalvoProxy(AppConfiguration_ *config, KelUint32 value) {
    KelMutexLocker lock(&config->mutex);
    config->currentTalvoProxy = value;
    if (!AppConfigurationSetValue_("Current Talvo Proxy", kAppConfigTypeUnsigned, &value, config->allocator)) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValue_() returned error!");
        KEL_LOG_ERROR(LogCategory(), "%s", "SetUnsignedIntField() returned error!");
        return false;
    }
    return true;
}

const char *AppConfigurationGetWebProxyIeAddress(AppConfiguration_ *) { return SystemWebProxyAddress(); }
const char *AppConfigurationGetWebProxyIePort(AppConfiguration_ *) { return SystemWebProxyPort(); }
const char *AppConfigurationGetWebProxyIeScriptUrl(AppConfiguration_ *) { return SystemWebProxyConfigScriptUrl(); }

// ---- secrets ----

// Setters always terminate their slot, so getters only read.
const char *AppConfigurationGetPassword(AppConfiguration_ *config) {
    return SlotText(config, kAppProtectedPassword);
}
const char *AppConfigurationGetWebProxyPassword(AppConfiguration_ *config) {
    return SlotText(config, kAppProtectedWebProxyPassword);
}
const char *AppConfigurationGetAuthToken(AppConfiguration_ *config) { return SlotText(config, kAppProtectedAuthToken); }
KelBool AppConfigurationCopyAuthToken(AppConfiguration_ *config, char *out, KelSizeT size) {
    if (out == nullptr || size == 0) {
        return false;
    }
    KelMutexLocker lock(&config->mutex);
    KelStrLCpy(out, SlotText(config, kAppProtectedAuthToken), size);
    return true;
}
KelBool AppConfigurationCopyPassword(AppConfiguration_ *config, char *out, KelSizeT size) {
    if (out == nullptr || size == 0) {
        return false;
    }
    KelMutexLocker lock(&config->mutex);
    KelStrLCpy(out, SlotText(config, kAppProtectedPassword), size);
    return true;
}
const char *AppConfigurationGetPassphrase(AppConfiguration_ *config) {
    return SlotText(config, kAppProtectedPassphrase);
}
const char *AppConfigurationGetExternalAccessToken(AppConfiguration_ *config) {
    return SlotText(config, kAppProtectedExternalAccessToken);
}
const char *AppConfigurationGetApprovedDomainNamesListAt(AppConfiguration_ *config, KelUint32 index) {
    return index < 10 ? SlotText(config, kAppProtectedApprovedDomains + 256 * index) : "";
}

KelBool AppConfigurationSetPassword(AppConfiguration_ *config, const char *text) {
    return SetSlot(config, kAppProtectedPassword, 256, text);
}
KelBool AppConfigurationSetWebProxyPassword(AppConfiguration_ *config, const char *text) {
    return SetSlot(config, kAppProtectedWebProxyPassword, 256, text);
}
KelBool AppConfigurationSetAuthToken(AppConfiguration_ *config, const char *text) {
    return SetSlot(config, kAppProtectedAuthToken, 256, text);
}
KelBool AppConfigurationSetPassphrase(AppConfiguration_ *config, const char *text) {
    return SetSlot(config, kAppProtectedPassphrase, 1024, text);
}
KelBool AppConfigurationSetExternalAccessToken(AppConfiguration_ *config, const char *text) {
    return SetSlot(config, kAppProtectedExternalAccessToken, 1024, text);
}

KelBool AppConfigurationSetApprovedDomainNamesListAt(AppConfiguration_ *config, const char *text, KelUint32 index) {
    if (index >= 10) {
        return false;
    }
    // Slot 9's last 16 bytes carry the marker copy of the stored block.
    return SetSlot(config, kAppProtectedApprovedDomains + 256 * index, index == 9 ? 240 : 256, text);
}

KelUint32 AppConfigurationGetNumOfApprovedDomains(AppConfiguration_ *config) {
    KelUint32 n = 0;
    while (n < 10 && config->protectedBlock[kAppProtectedApprovedDomains + 256 * n] != 0) {
        ++n;
    }
    return n;
}

KelBool SetBinaryField(AppConfiguration_ *config, const KelUint8 *block) {
    KelMutexLocker lock(&config->mutex);
    if (AppSecretServiceAvailable() &&
        AppSecretServiceStore(AppCryptographyGetProductName_(), block, kAppProtectedBlockSize)) {
        const KelUint8 none = 0;
        return AppConfigurationSetValueWithLength_(kProtectedZone, kAppConfigTypeBinary, &none, 0, config->allocator);
    }
    auto *work = static_cast<KelUint8 *>(KelAllocatorAllocate(config->allocator, kWorkSize));
    if (work == nullptr) {
        return false;
    }
    memset(work, 0, kWorkSize);
    memcpy(work, block, kAppProtectedBlockSize);
    KelUint32 length = kAppProtectedBlockSize;
    const KelInt32 result = AppCryptographyCryptBuffer(work, &length, true, config->allocator);
    KelBool written;
    if (result == kAppCryptoOk) {
        written = AppConfigurationSetValueWithLength_(kProtectedZone, kAppConfigTypeBinary, work, length,
                                                      config->allocator);
    } else {
        KEL_LOG_ERROR(LogCategory(), "Cryptography error = %i", result);
        const KelUint8 none = 0;
        written = AppConfigurationSetValueWithLength_(kProtectedZone, kAppConfigTypeBinary, &none, 0,
                                                      config->allocator);
    }
    if (!written) {
        KEL_LOG_ERROR(LogCategory(), "%s", "AppConfigurationSetValueWithLength_() returned error!");
    }
    memset(work, 0, kWorkSize);
    KelAllocatorDeallocate(config->allocator, work, kWorkSize);
    return written;
}
