/*
 * Watches the objects it is installed on as an event filter and reports a Return press to the
 * window.
 */
#include "source/Login/TWLoginScreenReturnKeyHandler.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

TWLoginScreenReturnKeyHandler::TWLoginScreenReturnKeyHandler(QWidget *window) : QObject(window) {
    // The slot is looked up by name at run time, so the window must declare OnReturnKeyPressed as
    // a slot; a missing one gives a warning and no build error.
    connect(this, SIGNAL(ReturnKeyPressed()), window, SLOT(OnReturnKeyPressed()));
}

bool TWLoginScreenReturnKeyHandler::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return) {
        emit ReturnKeyPressed();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
