// The string store: a default table of display strings by number, supplied by
// the user interface, whose entries a language can replace with those of a
// translated file. Each language file is UTF-16 text, one string per line (a
// run of CR and LF characters ends a line), holding one line fewer than the
// number of strings.
//
// The number of strings and the default table are process-wide. Texts handed
// out point into the default table or into a loaded language table and stay
// valid while the store exists.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPSTRINGS_H
#define PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPSTRINGS_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"

struct AppStringsData_;

struct AppStrings_ {
    AppStringsData_ *data;
};

// One entry of a language table: UTF-16 units including the terminating 0.
struct StringTableEntry_ {
    KelAllocator *allocator;
    KelUint16 *text;
    KelSizeT length;  // bytes
};

// Null information: no languages. Null when memory runs out or a path cannot
// be formed. Missing, odd-sized or mismatched files only leave their
// language empty.
AppStrings_ *AppStringsConstruct(AppStrings_ *store, TalvoClientAppStringsInfo_ *info, KelAllocator *allocator);
void AppStringsDestruct(AppStrings_ *store);
KelUint32 AppStringsGetNumLanguages(const AppStrings_ *store);
KelInt32 AppStringsGetCurrentLanguage(const AppStrings_ *store);
// True when the language's strings were put into the default table; an index
// beyond the languages falls back to 0.
KelBool AppStringsSetCurrentLanguage(AppStrings_ *store, KelUint32 index);
// The entry of a language table (null past its end), for tests and tools.
const StringTableEntry_ *AppStringsGetLanguageEntry(const AppStrings_ *store, KelUint32 language, KelUint32 index);
KelUint32 AppStringsGetLanguageEntryCount(const AppStrings_ *store, KelUint32 language);

void AppStringsSetNumStrings(KelUint32 count);
KelUint32 AppStringsGetNumStrings(void);
void AppStringsSetDefaultStringTable(const char **table);
// Replaces one entry of the default table (ignored without a table or past
// its end).
void AppStringsSetString(KelUint32 index, const char *text);
// The default table's entry, or an empty text at or beyond the number of
// strings (or without a table).
const char *AppStringsGetStringPrivate(KelUint32 index);

#endif
