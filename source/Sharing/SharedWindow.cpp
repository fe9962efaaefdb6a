/*
 * Builds the name, so "Notes" with title "May" gives "Notes-May", and IsInIgnoreList tests that
 * whole name, ignoring letter case for the prefix alone.
 */
#include "source/Sharing/SharedWindow.h"

SharedWindow::SharedWindow(const QString &application, const QString &title, uint32_t id)
    : name(title.isEmpty() ? application : application + "-" + title), windowId(id) {}

bool SharedWindow::IsInIgnoreList() const {
    for (const char *fixed : {"Microsoft Word-Microsoft Word", "A Windows to be not seen"}) {
        if (name == QLatin1String(fixed)) {
            return true;
        }
    }
    return name.startsWith(QLatin1String("Quor-"), Qt::CaseInsensitive);
}
