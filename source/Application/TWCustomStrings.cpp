/*
 * Translates a key through Qt, then runs plain, case-sensitive replacements over the result. Init
 * fills the table they come from, and one lock guards it; until then only the product word is
 * replaced.
 */
#include "source/Application/TWCustomStrings.h"

#include <QCoreApplication>
#include <QStringList>

#include <mutex>

namespace {

// Find, replace-with pairs, applied in order.
QStringList &BrandedStrings() {
    static QStringList table;
    return table;
}

std::mutex &TableLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

void TWCustomStrings::Init() {
    std::lock_guard<std::mutex> lock(TableLock());
    if (!BrandedStrings().isEmpty()) {
        return;
    }
    BrandedStrings() << "Talvo Portal" << "Portal" << "TalvoPortal" << "Portal" << "TalvoProxy" << "Proxy"
                     << "TalvoRouter" << "Router" << "Talvo room" << "room" << "Talvo Meeting" << "Quor Meeting";
}

QString TWCustomStrings::GetCustomizedTranslated(const char *key) {
    QString text = QCoreApplication::translate("QTTW", key);
    text.replace("TalvoDesktop", "Quor");
    std::lock_guard<std::mutex> lock(TableLock());
    const QStringList &table = BrandedStrings();
    // Steps from pair to pair, each working on the text the earlier ones left: "Talvo Portal" has
    // become "Portal" before "TalvoPortal" is looked for.
    for (int i = 0; i + 1 < table.size(); i += 2) {
        text.replace(table[i], table[i + 1]);
    }
    return text;
}
