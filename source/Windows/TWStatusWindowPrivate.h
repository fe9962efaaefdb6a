// The status window's rules: the line a message gives and its icon.
#ifndef SOURCE_TWSTATUSWINDOWPRIVATE_H
#define SOURCE_TWSTATUSWINDOWPRIVATE_H

#include <QIcon>
#include <QString>

#include "source/Windows/TWStatusWindowDefs.h"

class QListWidget;
class TWRequestResponse;

class TWStatusWindowPrivate {
  public:
    // Puts the message's line, with its icon, first in the list; a message
    // of another kind adds nothing.
    void OnAppendMessage(QListWidget *list, const TWRequestResponse *message) const;
    QIcon GetIcon(TWStatusWindowDefs::StatusType_ type) const;
    // The line and its kind; an empty line for a message the window does not show.
    static QString MessageText(const TWRequestResponse *message, TWStatusWindowDefs::StatusType_ *type);
};

#endif
