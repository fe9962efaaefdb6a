// libFuzzer target for the configuration file reader: any file either loads
// or is kept aside, and every key of every type then reads as missing or as a
// value of its kind (texts terminated, lists of terminated texts, binary
// lengths within the buffer).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Products/Client/ClientLib/Config/AppConfigurationKeys.h"
#include "Products/Client/ClientLib/Config/AppConfigurationStore.h"

namespace {

// Aborts instead of using assert, so the checks also hold in builds with NDEBUG and libFuzzer
// keeps the failing input.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Does the set-up of the whole process on its first call: the temporary folder, the log, the
// allocator and the store's folder. Later inputs reuse them.
std::string Folder(void) {
    static std::string folder;
    if (folder.empty()) {
        char dir[] = "/tmp/kel-config-fuzz-XXXXXX";
        Check(mkdtemp(dir) != nullptr);
        folder = dir;
        Check(KelLogInitialize() && KelMallocAllocatorInitialize());
        KelLogRegisterCategory("App", "Main Application");
        AppConfigurationStoreSetFolder(folder.c_str());
    }
    return folder;
}

// Asks for each key as all five kinds, not just the one its table stands for, because a fuzzed
// file can hold any text under any key.
void ReadEveryKey(const AppConfigurationKeyEntry_ *table, KelUint32 count, const char *version) {
    KelAllocator *allocator = KelMallocAllocatorGet();
    for (KelUint32 i = 0; i < count; ++i) {
        AppConfigurationListResult_ list{nullptr, 0, allocator};
        if (AppConfigurationQueryValueWithVersion_(version, table[i].key, kAppConfigTypeList, &list, allocator)) {
            for (KelUint32 k = 0; k < list.count; ++k) {
                Check(list.entries[k] != nullptr);
                // The walk to the terminator matters more than the limit: with a sanitizer, an
                // unterminated entry shows as a read out of bounds.
                Check(strlen(list.entries[k]) < (1u << 30));
            }
            AppConfigurationListResultRelease(&list);
        }
        char *text = nullptr;
        if (AppConfigurationQueryValueWithVersion_(version, table[i].key, kAppConfigTypeString, &text, allocator)) {
            KelAllocatorDeallocate(allocator, text, strlen(text) + 1);
        }
        KelUint32 number = 0;
        AppConfigurationQueryValueWithVersion_(version, table[i].key, kAppConfigTypeUnsigned, &number, allocator);
        // 7 is no valid flag, so a query that reports success without writing a value fails the
        // check below.
        KelUint8 flag = 7;
        if (AppConfigurationQueryValueWithVersion_(version, table[i].key, kAppConfigTypeBool, &flag, allocator)) {
            Check(flag <= 1);
        }
        KelUint8 bytes[64];
        // Goes in as the room in the buffer and comes back as the value's length, so it is set
        // anew for each key.
        KelUint32 length = sizeof bytes;
        if (AppConfigurationQueryValueWithVersionAndLength_(version, table[i].key, kAppConfigTypeBinary, bytes, &length,
                                                            allocator)) {
            Check(length <= sizeof bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = Folder() + "/configuration";
    // Removes what an earlier damaged input left behind, so that each input starts from the same
    // folder.
    unlink((path + ".bad").c_str());
    FILE *f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    fwrite(data, 1, size, f);
    fclose(f);
    // Must succeed for any bytes, damaged files included.
    Check(AppConfigurationInitialize_("", kAppConfigStringTable, kAppConfigStringCount, kAppConfigUnsignedTable,
                                      kAppConfigUnsignedCount, kAppConfigBoolTable, kAppConfigBoolCount));
    // Reads the current level and the unversioned one, where the defaults registered above can
    // answer too.
    for (const char *version : {"2.0", ""}) {
        ReadEveryKey(kAppConfigListTable, kAppConfigListCount, version);
        ReadEveryKey(kAppConfigStringTable, kAppConfigStringCount, version);
        ReadEveryKey(kAppConfigUnsignedTable, kAppConfigUnsignedCount, version);
        ReadEveryKey(kAppConfigBoolTable, kAppConfigBoolCount, version);
    }
    AppConfigurationUninitialize_();
    return 0;
}
