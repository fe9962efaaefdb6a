// A user-interface language by its number (1 English to 18 Dutch; 0 none
// recognised) and its catalogue suffix ("en", "de", ..., "zh_cn", "po" for
// Polish). Travels by value in the language signals.
#ifndef SOURCE_TWLANGUAGE_H
#define SOURCE_TWLANGUAGE_H

#include <QMetaType>
#include <QString>

class TWLanguage {
  public:
    explicit TWLanguage(int language = 1) : language(language) {}
    // Empty for 0 and any number outside 1 to 18.
    QString GetLanguageSuffix() const;
    // The number whose suffix equals the text exactly (case included), else 0.
    static int GetLanguageTypeFromSuffix(const QString &suffix);
    bool operator==(const TWLanguage &other) const { return language == other.language; }

    int language;
};

Q_DECLARE_METATYPE(TWLanguage)

#endif
