// The configuration store: typed values under keys, at the unversioned level
// or inside a version ("2.0" for the configuration record), kept in a GLib key
// file at $XDG_CONFIG_HOME/<product>/configuration (folder 0700, file 0600), a
// group per level. The five kinds are stored as string lists, strings,
// unsigned numbers, booleans and Base64 data.
//
// Registered defaults live in memory only: they answer reads of the
// unversioned level for keys the file lacks, and are never written.
//
// Every write rewrites the whole file through a temporary file, fsync and a
// rename, then syncs the folder; a write that does not reach the disk answers
// false. A file that cannot be parsed is kept aside as "configuration.bad",
// logged, and the store starts empty.
//
// Threads: every operation may be called from any thread; the store's own
// mutex serialises them.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPCONFIGURATIONSTORE_H
#define PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPCONFIGURATIONSTORE_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

enum AppConfigurationValueType_ : KelUint32 {
    kAppConfigTypeList = 0,
    kAppConfigTypeString = 1,
    kAppConfigTypeUnsigned = 2,
    kAppConfigTypeBool = 3,
    kAppConfigTypeBinary = 4,
};

enum : KelUint8 {
    kAppConfigFlagDefault = 1,     // registered, and written when missing
    kAppConfigFlagMigrate = 2,     // copied from the unversioned level
    kAppConfigFlagEnciphered = 4,  // stored enciphered
};

// One key of a table: its name, its default (unsigned and bool use the
// number, strings the text) and its flags.
struct AppConfigurationKeyEntry_ {
    const char *key;
    KelUint32 number;
    const char *text;
    KelUint8 flags;
};

// A list to write.
struct AppConfigurationListValue_ {
    const char *const *entries;
    KelUint32 count;
};

// A list read back: entries and their texts come from the allocator; release
// with AppConfigurationListResultRelease.
struct AppConfigurationListResult_ {
    char **entries;
    KelUint32 count;
    KelAllocator *allocator;
};
void AppConfigurationListResultRelease(AppConfigurationListResult_ *list);

inline constexpr const char *kAppConfigVersion = "2.0";

// The folder of the configuration file (default: $XDG_CONFIG_HOME or
// ~/.config, then "TalvoDesktop"). Takes effect at the next initialisation.
void AppConfigurationStoreSetFolder(const char *folder);
// The folder in use, for tests and diagnostics.
const char *AppConfigurationStoreGetFilePath(void);

// Loads the file (making the folder when missing) and registers the entries
// with flag D of the three tables. The first argument is not used here.
KelBool AppConfigurationInitialize_(const char *unused, const AppConfigurationKeyEntry_ *strings, KelUint32 stringCount,
                                    const AppConfigurationKeyEntry_ *unsignedValues, KelUint32 unsignedCount,
                                    const AppConfigurationKeyEntry_ *bools, KelUint32 boolCount);
// Drops the loaded file and the registrations.
void AppConfigurationUninitialize_(void);
// Between a hold and its release, writes change the loaded file alone; the
// last release writes it to disk once (false, with an ERROR, when that
// failed). Holds nest.
void AppConfigurationStoreHold_(void);
KelBool AppConfigurationStoreRelease_(void);

// value: type 0 an AppConfigurationListValue_, 1 a text, 2 a KelUint32,
// 3 a KelUint8, 4 bytes (length counts them). An empty or null version is
// the unversioned level.
KelBool AppConfigurationSetValueWithVersionAndLength_(const char *version, const char *key, KelUint32 type,
                                                      const void *value, KelUint32 length);
KelBool AppConfigurationSetValueWithLength_(const char *key, KelUint32 type, const void *value, KelUint32 length,
                                            KelAllocator *allocator);
KelBool AppConfigurationSetValueWithVersion_(const char *version, const char *key, KelUint32 type, const void *value);
KelBool AppConfigurationSetValue_(const char *key, KelUint32 type, const void *value, KelAllocator *allocator);

// out: type 0 an AppConfigurationListResult_ (replaced only on success), 1 a
// char * receiving an allocated text (free with strlen + 1), 2 a KelUint32,
// 3 a KelUint8, 4 a byte buffer of *length bytes (lowered to the stored
// length). False when the key is missing or holds another kind.
KelBool AppConfigurationQueryValueWithVersionAndLength_(const char *version, const char *key, KelUint32 type,
                                                        void *out, KelUint32 *length, KelAllocator *allocator);
KelBool AppConfigurationQueryValueWithLength_(const char *key, KelUint32 type, void *out, KelUint32 *length,
                                              KelAllocator *allocator);
KelBool AppConfigurationQueryValueWithVersion_(const char *version, const char *key, KelUint32 type, void *out,
                                               KelAllocator *allocator);
KelBool AppConfigurationQueryValue_(const char *key, KelUint32 type, void *out, KelAllocator *allocator);

// Values under a root and a path are not kept by this store: both forms do
// nothing and answer false, and their callers use their own defaults.
KelBool AppConfigurationSetValueWithPath_(const char *root, const char *path, const char *key, KelUint32 type,
                                          const void *value, KelAllocator *allocator);
KelBool AppConfigurationQueryValueWithPath_(const char *root, const char *path, const char *key, KelUint32 type,
                                            void *out, KelAllocator *allocator);
// Every key counts as present: a missing one reads as its default.
KelBool AppConfigurationKeyExists_(const char *key);

// The public forms: the same arguments, the forms above called.
KelBool AppConfigurationSetValueWithVersionAndLength(const char *version, const char *key, KelUint32 type,
                                                     const void *value, KelUint32 length);
KelBool AppConfigurationSetValueWithLength(const char *key, KelUint32 type, const void *value, KelUint32 length,
                                           KelAllocator *allocator);
KelBool AppConfigurationSetValueWithPath(const char *root, const char *path, const char *key, KelUint32 type,
                                         const void *value, KelAllocator *allocator);
KelBool AppConfigurationSetValue(const char *key, KelUint32 type, const void *value, KelAllocator *allocator);
KelBool AppConfigurationQueryValueWithVersionAndLength(const char *version, const char *key, KelUint32 type, void *out,
                                                       KelUint32 *length, KelAllocator *allocator);
KelBool AppConfigurationQueryValueWithLength(const char *key, KelUint32 type, void *out, KelUint32 *length,
                                             KelAllocator *allocator);
KelBool AppConfigurationQueryValueWithPath(const char *root, const char *path, const char *key, KelUint32 type,
                                           void *out, KelAllocator *allocator);
KelBool AppConfigurationKeyExists(const char *key);

// The system's web-proxy settings (environment, then GNOME's proxy settings),
// each in a process-wide buffer that the next call of the same reader
// overwrites.
const char *SystemWebProxyPort(void);
const char *SystemWebProxyAddress(void);
const char *SystemWebProxyConfigScriptUrl(void);
// ORs 0x100 (manual proxy), else 0x80 (configuration script), else 0x40
// (automatic discovery) into *settings; false when it added nothing.
KelBool SystemReadDefaultConnectionSettings(KelUint32 *settings);

#endif
