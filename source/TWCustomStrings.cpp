/*
 * Translates a key, then rewrites brand names in the result from a table that is filled once and
 * shared under a mutex.
 */
#include "source/TWCustomStrings.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>

namespace {

// Find, replace-with pairs, applied in order.
QStringList &BrandedStrings() {
    static QStringList table;
    return table;
}

QMutex &TableLock() {
    static QMutex lock;
    return lock;
}

}  // namespace

void TWCustomStrings::Init() {
    QMutexLocker lock(&TableLock());
    // Repeated calls must not append the pairs again.
    if (!BrandedStrings().isEmpty()) {
        return;
    }
    BrandedStrings() << "Talvo Portal" << "Portal" << "TalvoPortal" << "Portal" << "TalvoProxy" << "Proxy"
                     << "TalvoRouter" << "Router" << "Talvo room" << "room" << "Talvo Meeting" << "Quor Meeting";
}

QString TWCustomStrings::GetCustomizedTranslated(const char *key) {
    QString text = QCoreApplication::translate("QTTW", key);
    text.replace("TalvoDesktop", "Quor");
    QMutexLocker lock(&TableLock());
    const QStringList &table = BrandedStrings();
    // Six pairs make twelve entries, so i runs 0, 2, up to 10; before Init the table is empty and
    // nothing is replaced.
    for (int i = 0; i + 1 < table.size(); i += 2) {
        text.replace(table[i], table[i + 1]);
    }
    return text;
}
