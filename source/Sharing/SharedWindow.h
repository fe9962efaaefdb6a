// One window the client library reports as shareable: its display name (the
// application's name, a hyphen and the window's title, or the application's
// name alone for an untitled window) and the library's identifier of it.
#ifndef SOURCE_SHAREDWINDOW_H
#define SOURCE_SHAREDWINDOW_H

#include <stdint.h>

#include <QString>

class SharedWindow {
  public:
    SharedWindow() = default;
    SharedWindow(const QString &application, const QString &title, uint32_t id);

    // Whether the window must not be offered: two fixed names, matched
    // exactly, and every window of this client ("Quor-" in any letter case).
    bool IsInIgnoreList() const;

    QString name;
    uint32_t windowId = 0;
};

#endif
