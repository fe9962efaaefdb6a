#include "Products/Client/ClientLib/Support/AppStrings.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>
#include <vector>

#include "Kel/Os/KelLog.h"

namespace {

KelInt LogCategory(void) {
    static KelInt category = KelLogGetCategoryByName("App");
    return category;
}

std::atomic<KelUint32> numStrings{0};
std::atomic<const char **> defaultTable{nullptr};

struct LanguageTable {
    std::vector<StringTableEntry_> entries;
    // UTF-8 forms of the entries, which the default table points to once the
    // language is set.
    std::vector<char *> utf8;
};

}  // namespace

struct AppStringsData_ {
    KelAllocator *allocator;
    KelUint32 numLanguages;
    KelInt32 currentLanguage;
    LanguageTable *tables;
    KelUint32 loaded;
};

namespace {

void ReleaseTables(AppStringsData_ *data) {
    for (KelUint32 i = 0; i < data->numLanguages; ++i) {
        for (StringTableEntry_ &entry : data->tables[i].entries) {
            KelAllocatorDeallocate(entry.allocator, entry.text, entry.length);
        }
        for (char *text : data->tables[i].utf8) {
            KelAllocatorDeallocate(data->allocator, text, strlen(text) + 1);
        }
        data->tables[i].~LanguageTable();
    }
    if (data->tables != nullptr) {
        KelAllocatorDeallocate(data->allocator, data->tables, sizeof(LanguageTable) * data->numLanguages);
    }
}

// Reads the whole file; false only when memory runs out. A file with a
// problem leaves *buffer null.
bool ReadStringFile(FILE *file, const char *path, KelAllocator *allocator, KelUint8 **buffer, KelSizeT *length) {
    *buffer = nullptr;
    if (fseek(file, 0, SEEK_END) != 0) {
        KEL_LOG_WARNING(LogCategory(), "fseek() returned error for file %s!", path);
        return true;
    }
    const long size = ftell(file);
    if (size < 0) {
        KEL_LOG_WARNING(LogCategory(), "ftell() returned error for file %s!", path);
        return true;
    }
    if (size % 2 != 0) {
        KEL_LOG_WARNING(LogCategory(), "length of file %s incorrrect!", path);
        return true;
    }
    if (fseek(file, 0, SEEK_SET) != 0) {
        KEL_LOG_WARNING(LogCategory(), "fseek() returned error for file %s!", path);
        return true;
    }
    const KelSizeT bytes = static_cast<KelSizeT>(size) + 2;
    auto *data = static_cast<KelUint8 *>(KelAllocatorAllocate(allocator, bytes));
    if (data == nullptr) {
        KEL_LOG_ERROR(LogCategory(), "%s", "KelAllocatorAllocate() returned error!");
        return false;
    }
    memset(data, 0, bytes);
    if (fread(data, 2, static_cast<KelSizeT>(size) / 2, file) != static_cast<KelSizeT>(size) / 2) {
        KEL_LOG_WARNING(LogCategory(), "fread() returned error or incorrect length for file %s!", path);
        KelAllocatorDeallocate(allocator, data, bytes);
        return true;
    }
    *buffer = data;
    *length = bytes;
    return true;
}

// Splits the buffer into lines; false only when memory runs out.
bool PrepareTable(AppStringsData_ *data, KelUint32 language, KelUint8 *buffer, KelSizeT bytes) {
    const KelSizeT units = bytes / 2 - 1;  // the last unit is the added terminator
    std::vector<std::pair<KelSizeT, KelSizeT>> lines;  // first unit, unit count
    KelSizeT i = 0;
    auto unitAt = [&](KelSizeT k) {
        KelUint16 u;
        memcpy(&u, buffer + 2 * k, 2);
        return u;
    };
    while (i < units) {
        while (i < units && (unitAt(i) == '\r' || unitAt(i) == '\n')) {
            ++i;
        }
        if (i >= units) {
            break;
        }
        const KelSizeT start = i;
        while (i < units && unitAt(i) != '\r' && unitAt(i) != '\n') {
            ++i;
        }
        lines.emplace_back(start, i - start);
    }
    const KelUint32 expected = numStrings.load() == 0 ? 0 : numStrings.load() - 1;
    if (lines.size() != expected) {
        KEL_LOG_WARNING(LogCategory(), "Table %u with %u entries does not match master table with %u entries!",
                        language, static_cast<KelUint32>(lines.size()), numStrings.load());
        return true;
    }
    LanguageTable &table = data->tables[language];
    for (const auto &[start, count] : lines) {
        StringTableEntry_ entry{data->allocator, nullptr, (count + 1) * 2};
        entry.text = static_cast<KelUint16 *>(KelAllocatorAllocate(data->allocator, entry.length));
        if (entry.text == nullptr) {
            KEL_LOG_ERROR(LogCategory(), "%s", "KelVectorPushBack(StringTableEntry) returned error!");
            return false;
        }
        memcpy(entry.text, buffer + 2 * start, count * 2);
        entry.text[count] = 0;
        table.entries.push_back(entry);
        // The default table holds UTF-8 texts; keep a converted copy.
        char *utf8 = static_cast<char *>(KelAllocatorAllocate(data->allocator, count * 3 + 1));
        if (utf8 == nullptr) {
            KEL_LOG_ERROR(LogCategory(), "%s", "KelVectorPushBack(StringTableEntry) returned error!");
            return false;
        }
        KelSizeT out = 0;
        for (KelSizeT k = 0; k < count; ++k) {
            KelUint32 c = entry.text[k];
            if (c >= 0xd800 && c < 0xdc00 && k + 1 < count && entry.text[k + 1] >= 0xdc00 && entry.text[k + 1] < 0xe000) {
                c = 0x10000 + ((c - 0xd800) << 10) + (entry.text[k + 1] - 0xdc00);
                ++k;
            }
            if (c < 0x80) {
                utf8[out++] = static_cast<char>(c);
            } else if (c < 0x800) {
                utf8[out++] = static_cast<char>(0xc0 | (c >> 6));
                utf8[out++] = static_cast<char>(0x80 | (c & 0x3f));
            } else if (c < 0x10000) {
                utf8[out++] = static_cast<char>(0xe0 | (c >> 12));
                utf8[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                utf8[out++] = static_cast<char>(0x80 | (c & 0x3f));
            } else {
                utf8[out++] = static_cast<char>(0xf0 | (c >> 18));
                utf8[out++] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
                utf8[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
                utf8[out++] = static_cast<char>(0x80 | (c & 0x3f));
            }
        }
        utf8[out] = '\0';
        // Shrinking would need a second allocation; the record keeps the
        // allocation size through strlen, so store the exact size instead.
        char *exact = static_cast<char *>(KelAllocatorAllocate(data->allocator, out + 1));
        if (exact == nullptr) {
            KelAllocatorDeallocate(data->allocator, utf8, count * 3 + 1);
            KEL_LOG_ERROR(LogCategory(), "%s", "KelVectorPushBack(StringTableEntry) returned error!");
            return false;
        }
        memcpy(exact, utf8, out + 1);
        KelAllocatorDeallocate(data->allocator, utf8, count * 3 + 1);
        table.utf8.push_back(exact);
    }
    return true;
}

}  // namespace

AppStrings_ *AppStringsConstruct(AppStrings_ *store, TalvoClientAppStringsInfo_ *info, KelAllocator *allocator) {
    auto *data = static_cast<AppStringsData_ *>(KelAllocatorAllocate(allocator, sizeof(AppStringsData_)));
    if (data == nullptr) {
        KEL_LOG_ERROR(LogCategory(), "%s", "KelAllocatorAllocate() returned error!");
        return nullptr;
    }
    *data = AppStringsData_{allocator, 0, -1, nullptr, 0};
    store->data = data;
    if (info == nullptr) {
        return store;
    }
    info->loadedLanguages = 0;
    numStrings = info->numStrings;
    defaultTable = info->defaultTable;
    if (info->numLanguages > 0) {
        data->tables = static_cast<LanguageTable *>(
            KelAllocatorAllocateArray_(allocator, info->numLanguages, sizeof(LanguageTable)));
        if (data->tables == nullptr) {
            KEL_LOG_ERROR(LogCategory(), "%s", "KelVectorConstructDefault(StringTableEntry)( returned error!");
            KelAllocatorDeallocate(allocator, data, sizeof *data);
            return nullptr;
        }
        for (KelUint32 i = 0; i < info->numLanguages; ++i) {
            new (&data->tables[i]) LanguageTable();
        }
        data->numLanguages = info->numLanguages;
    }
    const char *folder = info->folder != nullptr ? info->folder : "";
    bool ok = true;
    for (KelUint32 i = 0; ok && i < data->numLanguages; ++i) {
        const char *name = info->fileNames != nullptr && info->fileNames[i] != nullptr ? info->fileNames[i] : "";
        char path[4096];
        const int n = snprintf(path, sizeof path, "%s%s", folder, name);
        if (n < 0 || static_cast<KelSizeT>(n) >= sizeof path) {
            KEL_LOG_ERROR(LogCategory(), "%s", "KelStringConstructFormatted() returned error!");
            ok = false;
            break;
        }
        FILE *file = fopen(path, "rb");
        if (file == nullptr) {
            KEL_LOG_WARNING(LogCategory(), "fopen() returned error for file %s! with error %s", path, strerror(errno));
            continue;
        }
        KelUint8 *buffer = nullptr;
        KelSizeT bytes = 0;
        if (!ReadStringFile(file, path, allocator, &buffer, &bytes)) {
            KEL_LOG_ERROR(LogCategory(), "%s", "ReadStringFiles() returned error!");
            ok = false;
        } else if (buffer != nullptr) {
            info->loadedLanguages |= 1u << (i & 31);
            if (!PrepareTable(data, i, buffer, bytes)) {
                KEL_LOG_ERROR(LogCategory(), "%s", "PrepareStringTables() returned error!");
                ok = false;
            }
            KelAllocatorDeallocate(allocator, buffer, bytes);
        }
        fclose(file);
    }
    data->loaded = info->loadedLanguages;
    if (!ok) {
        ReleaseTables(data);
        KelAllocatorDeallocate(allocator, data, sizeof *data);
        store->data = nullptr;
        return nullptr;
    }
    return store;
}

void AppStringsDestruct(AppStrings_ *store) {
    if (store->data == nullptr) {
        return;
    }
    ReleaseTables(store->data);
    KelAllocatorDeallocate(store->data->allocator, store->data, sizeof *store->data);
    store->data = nullptr;
}

KelUint32 AppStringsGetNumLanguages(const AppStrings_ *store) { return store->data->numLanguages; }
KelInt32 AppStringsGetCurrentLanguage(const AppStrings_ *store) { return store->data->currentLanguage; }

KelBool AppStringsSetCurrentLanguage(AppStrings_ *store, KelUint32 index) {
    AppStringsData_ *data = store->data;
    KEL_LOG_DEBUG(LogCategory(), "AppStringsSetCurrentLanguage index to: %d ", static_cast<int>(index));
    if (data->numLanguages == 0) {
        KEL_LOG_WARNING(LogCategory(), "%s", "Table for language is empty!");
        return false;
    }
    if (index >= data->numLanguages) {
        KEL_LOG_WARNING(LogCategory(),
                        "Language index %u invalid, only %u languages supported. Setting to default (English)!",
                        index, data->numLanguages);
        index = 0;
    }
    const LanguageTable &table = data->tables[index];
    if (table.entries.empty()) {
        KEL_LOG_WARNING(LogCategory(), "Table for language index %u unavailable!", index);
        return false;
    }
    const KelUint32 count = numStrings.load();
    for (KelUint32 i = 0; i + 1 < count && i < table.utf8.size(); ++i) {
        AppStringsSetString(i, table.utf8[i]);
    }
    data->currentLanguage = static_cast<KelInt32>(index);
    return true;
}

const StringTableEntry_ *AppStringsGetLanguageEntry(const AppStrings_ *store, KelUint32 language, KelUint32 index) {
    if (language >= store->data->numLanguages || index >= store->data->tables[language].entries.size()) {
        return nullptr;
    }
    return &store->data->tables[language].entries[index];
}

KelUint32 AppStringsGetLanguageEntryCount(const AppStrings_ *store, KelUint32 language) {
    return language < store->data->numLanguages
               ? static_cast<KelUint32>(store->data->tables[language].entries.size())
               : 0;
}

void AppStringsSetNumStrings(KelUint32 count) { numStrings = count; }
KelUint32 AppStringsGetNumStrings(void) { return numStrings.load(); }
void AppStringsSetDefaultStringTable(const char **table) { defaultTable = table; }

void AppStringsSetString(KelUint32 index, const char *text) {
    const char **table = defaultTable.load();
    if (table != nullptr && index < numStrings.load()) {
        table[index] = text;
    }
}

const char *AppStringsGetStringPrivate(KelUint32 index) {
    const char **table = defaultTable.load();
    if (table == nullptr || index >= numStrings.load() || table[index] == nullptr) {
        return "";
    }
    return table[index];
}
