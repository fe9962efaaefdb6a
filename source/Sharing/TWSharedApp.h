// One shareable application window in a share manager: its display name,
// its icon (null when none), its window identifier and whether the user chose
// it for sharing. A copy starts unchosen; an assignment copies the choice.
#ifndef SOURCE_TWSHAREDAPP_H
#define SOURCE_TWSHAREDAPP_H

#include <stdint.h>

#include <QImage>
#include <QString>

class TWSharedApp {
  public:
    TWSharedApp() = default;
    TWSharedApp(const QString &appName, const QImage &appIcon, uint32_t id, bool isSelected = false)
        : name(appName), icon(appIcon), windowId(id), selected(isSelected) {}
    TWSharedApp(const TWSharedApp &other) : name(other.name), icon(other.icon), windowId(other.windowId) {}
    TWSharedApp &operator=(const TWSharedApp &other) = default;

    QString name;
    QImage icon;
    uint32_t windowId = 0;
    bool selected = false;
};

#endif
