// The configuration record: every persistent setting of the client library,
// one process-wide instance (appConfig), built at start and destroyed at stop.
// Each key has a type, a default and flags (AppConfigurationKeys.h); setters
// write through to the store at once. The secret values live in one 5,664-byte
// protected block stored enciphered under "Protected Zone".
//
// Threads: setters and construction take the record's recursive mutex;
// getters take no lock. Unsigned and bool fields are atomics. A string getter
// returns text that stays valid until the record is destructed: a setter
// keeps the replaced text (settings change rarely, so the retired texts stay
// few). List getters take the mutex to read the entry; the entry's text also
// lives until destruction.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPCONFIGURATION_H
#define PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPCONFIGURATION_H

#include <atomic>

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Config/AppConfigurationKeys.h"
#include "Products/Client/ClientLib/Config/AppConfigurationStore.h"

inline constexpr KelSizeT kAppProtectedBlockSize = 5664;

// Offsets of the protected block, a stored format.
enum : KelSizeT {
    kAppProtectedMarker = 0,
    kAppProtectedPassword = 16,
    kAppProtectedWebProxyPassword = 272,
    kAppProtectedAuthToken = 800,
    kAppProtectedPassphrase = 1056,
    kAppProtectedExternalAccessToken = 2080,
    kAppProtectedApprovedDomains = 3104,
    kAppProtectedMarkerCopy = 5648,
};

// A text owned by the record until its destruction.
struct AppConfigurationText_;

struct AppConfigurationList_ {
    const char **entries;
    KelUint32 count;
    KelUint32 capacity;
};

struct AppConfiguration_ {
    KelAllocator *allocator;
    KelMutex mutex;
    AppConfigurationList_ lists[kAppConfigListCount];
    std::atomic<const char *> strings[kAppConfigStringCount];
    std::atomic<KelUint32> currentTalvoProxy;
    std::atomic<KelUint32> unsignedValues[kAppConfigUnsignedCount];
    std::atomic<KelUint8> bools[kAppConfigBoolCount];
    KelUint8 protectedBlock[kAppProtectedBlockSize];
    AppConfigurationText_ *texts;  // every text the record made, freed at destruction
};

extern AppConfiguration_ appConfig;

// Null after undoing what it built. The folder is handed to the store's
// initialisation, which does not use it.
AppConfiguration_ *AppConfigurationConstruct(AppConfiguration_ *config, const char *folder, KelAllocator *allocator);
KelBool AppConfigurationDestruct(AppConfiguration_ *config);

// Keys with their own behaviour.
KelUint32 AppConfigurationGetProxySettings(AppConfiguration_ *config);
KelBool AppConfigurationSetProxySettings(AppConfiguration_ *config, KelUint32 value);
KelBool AppConfigurationForceProxyEnabled(AppConfiguration_ *config);
KelBool AppConfigurationSetCurrentLanguage(AppConfiguration_ *config, KelUint32 language);
KelBool AppConfigurationEchoDetectionEnabled(AppConfiguration_ *config);
KelBool AppConfigurationRetryToKRUsingTalvoProxyDisabled(AppConfiguration_ *config);
KelUint32 AppConfigurationGetCurrentTalvoProxy(AppConfiguration_ *config);
KelBool AppConfigurationSetCurrentTalvoProxy(AppConfiguration_ *config, KelUint32 value);
const char *AppConfigurationGetWebProxyIeAddress(AppConfiguration_ *config);
const char *AppConfigurationGetWebProxyIePort(AppConfiguration_ *config);
const char *AppConfigurationGetWebProxyIeScriptUrl(AppConfiguration_ *config);

// The secrets of the protected block.
const char *AppConfigurationGetPassword(AppConfiguration_ *config);
const char *AppConfigurationGetWebProxyPassword(AppConfiguration_ *config);
const char *AppConfigurationGetAuthToken(AppConfiguration_ *config);
// The token copied under the store's lock, for threads other than the one
// that sets it (a reader of the slot could meet a half-written token).
KelBool AppConfigurationCopyAuthToken(AppConfiguration_ *config, char *out, KelSizeT size);
// The password as it stands, copied under the store's lock: for threads other
// than the one a sign-in stores it on.
KelBool AppConfigurationCopyPassword(AppConfiguration_ *config, char *out, KelSizeT size);
const char *AppConfigurationGetPassphrase(AppConfiguration_ *config);
const char *AppConfigurationGetExternalAccessToken(AppConfiguration_ *config);
const char *AppConfigurationGetApprovedDomainNamesListAt(AppConfiguration_ *config, KelUint32 index);
KelBool AppConfigurationSetPassword(AppConfiguration_ *config, const char *text);
KelBool AppConfigurationSetWebProxyPassword(AppConfiguration_ *config, const char *text);
KelBool AppConfigurationSetAuthToken(AppConfiguration_ *config, const char *text);
KelBool AppConfigurationSetPassphrase(AppConfiguration_ *config, const char *text);
KelBool AppConfigurationSetExternalAccessToken(AppConfiguration_ *config, const char *text);
// Index 0 to 9; slot 9 keeps at most 239 characters (its last 16 bytes carry
// the stored marker copy).
KelBool AppConfigurationSetApprovedDomainNamesListAt(AppConfiguration_ *config, const char *text, KelUint32 index);
KelUint32 AppConfigurationGetNumOfApprovedDomains(AppConfiguration_ *config);

// Stores the protected block enciphered (an empty value when it cannot be
// enciphered); the write's result.
KelBool SetBinaryField(AppConfiguration_ *config, const KelUint8 *block);

// Generic forms behind the named accessors.
KelUint32 AppConfigurationListCount_(AppConfiguration_ *config, KelUint32 list);
const char *AppConfigurationListAt_(AppConfiguration_ *config, KelUint32 list, KelUint32 index);
KelBool AppConfigurationListClear_(AppConfiguration_ *config, KelUint32 list);
KelBool AppConfigurationListAdd_(AppConfiguration_ *config, KelUint32 list, const char *text);
// Replaces a whole list with one write of the file.
KelBool AppConfigurationListReplace_(AppConfiguration_ *config, KelUint32 list, const char *const *texts,
                                    KelUint32 count);
const char *AppConfigurationStringGet_(AppConfiguration_ *config, KelUint32 key);
KelBool AppConfigurationStringSet_(AppConfiguration_ *config, KelUint32 key, const char *text, KelBool store);
KelUint32 AppConfigurationUnsignedGet_(AppConfiguration_ *config, KelUint32 key);
KelBool AppConfigurationUnsignedSet_(AppConfiguration_ *config, KelUint32 key, KelUint32 value, KelBool store);
KelBool AppConfigurationBoolGet_(AppConfiguration_ *config, KelUint32 key);
KelBool AppConfigurationBoolSet_(AppConfiguration_ *config, KelUint32 key, KelUint8 value, KelBool store);


#endif
