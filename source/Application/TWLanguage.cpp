/*
 * Maps language numbers to catalogue suffixes and back through one table, in which a suffix's
 * position is its number.
 */
#include "source/Application/TWLanguage.h"

namespace {

// New suffixes belong at the end, since inserting one earlier would renumber every language after
// it.
const char *const kLanguageSuffixes[] = {"",   "en", "de", "es", "fr",    "it", "ja", "ko", "pt", "zh_cn",
                                         "po", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl"};
constexpr int kLanguageCount = sizeof kLanguageSuffixes / sizeof kLanguageSuffixes[0];

}  // namespace

QString TWLanguage::GetLanguageSuffix() const {
    return language >= 1 && language < kLanguageCount ? QString(kLanguageSuffixes[language]) : QString("");
}

// For example, "zh_tw" gives 12, while "EN" matches nothing and gives 0.
int TWLanguage::GetLanguageTypeFromSuffix(const QString &suffix) {
    for (int i = 1; i < kLanguageCount; ++i) {
        if (suffix == QLatin1String(kLanguageSuffixes[i])) {
            return i;
        }
    }
    return 0;
}
