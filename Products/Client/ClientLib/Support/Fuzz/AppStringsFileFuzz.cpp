// libFuzzer target for the language file reader: any file gives either an
// empty language or exactly one entry per string number but the last, each
// a terminated UTF-16 text whose length counts its units; setting the
// language then puts terminated UTF-8 texts into the default table.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Products/Client/ClientLib/Support/AppStrings.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::string Folder(void) {
    static std::string folder;
    if (folder.empty()) {
        char dir[] = "/tmp/kel-strings-fuzz-XXXXXX";
        Check(mkdtemp(dir) != nullptr);
        folder = std::string(dir) + "/";
        Check(KelLogInitialize() && KelMallocAllocatorInitialize());
        KelLogRegisterCategory("App", "Main Application");
    }
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string folder = Folder();
    FILE *f = fopen((folder + "language.txt").c_str(), "wb");
    Check(f != nullptr);
    fwrite(data, 1, size, f);
    fclose(f);
    const char *defaults[] = {"zero", "one", "two", "three", "end"};
    const char *table[5];
    memcpy(table, defaults, sizeof table);
    const char *names[] = {"language.txt"};
    TalvoClientAppStringsInfo_ info{table, 5, names, 1, folder.c_str(), 0};
    AppStrings_ store;
    Check(AppStringsConstruct(&store, &info, KelMallocAllocatorGet()) != nullptr);
    const KelUint32 count = AppStringsGetLanguageEntryCount(&store, 0);
    Check(count == 0 || count == 4);
    for (KelUint32 i = 0; i < count; ++i) {
        const StringTableEntry_ *entry = AppStringsGetLanguageEntry(&store, 0, i);
        Check(entry != nullptr && entry->length >= 2 && entry->length % 2 == 0);
        Check(entry->text[entry->length / 2 - 1] == 0);
    }
    if (AppStringsSetCurrentLanguage(&store, 0)) {
        for (KelUint32 i = 0; i < 5; ++i) {
            Check(AppStringsGetStringPrivate(i) != nullptr);
        }
        Check(strcmp(AppStringsGetStringPrivate(4), "end") == 0);
    }
    AppStringsDestruct(&store);
    AppStringsSetDefaultStringTable(nullptr);
    return 0;
}
