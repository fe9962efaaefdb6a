// The branded translations: a text of the context "QTTW" with the product
// word "TalvoDesktop" replaced by the brand and the server products' names
// shortened to their plain words.
#ifndef SOURCE_TWCUSTOMSTRINGS_H
#define SOURCE_TWCUSTOMSTRINGS_H

#include <QString>

class TWCustomStrings {
  public:
    // Fills the replacement table (once; later calls change nothing).
    static void Init();
    // The translation of the key (the key itself when untranslated), branded.
    static QString GetCustomizedTranslated(const char *key);
};

#endif
