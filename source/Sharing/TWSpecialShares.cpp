/*
 * Recognises two presentation programs by the start of a window's name and lets each through once
 * per object. The check needs several shares at once to be on; GetApplicationName doesn't test
 * that itself.
 */
#include "source/Sharing/TWSpecialShares.h"

#include <QStringList>

#include "source/Application/TWCustomizationManager.h"

namespace {
const char *const kSpecialShareNames[2] = {"Microsoft PowerPoint", "Keynote"};
}

TWSpecialShares::TWSpecialShares() {
    for (int i = 0; i < 2; ++i) {
        entries[i].name = QString::fromLatin1(kSpecialShareNames[i]);
    }
}

QString TWSpecialShares::ApplicationPart(const QString &windowName) {
    // "Keynote - Plan" gives "Keynote"; a name without "-" is returned whole, trimmed.
    return windowName.section(QLatin1Char('-'), 0, 0).trimmed();
}

bool TWSpecialShares::CheckIfSpecial(const QString &windowName) {
    if (!TWCustomizationManager::IsMultiShareOn()) {
        return false;
    }
    const QString application = ApplicationPart(windowName);
    for (const char *name : kSpecialShareNames) {
        if (application == QLatin1String(name)) {
            return true;
        }
    }
    return false;
}

QString TWSpecialShares::GetApplicationName(const QString &windowName) {
    const QString application = ApplicationPart(windowName);
    for (Entry &entry : entries) {
        if (application == entry.name) {
            if (entry.reported) {
                // The empty text marks a further window of a program already reported.
                return QString();
            }
            entry.reported = true;
            return entry.name;
        }
    }
    return windowName;
}
