// Turns Return in the login window's fields into one signal: the filter
// consumes the key press of Qt::Key_Return (the keypad's Enter passes on).
#ifndef SOURCE_TWLOGINSCREENRETURNKEYHANDLER_H
#define SOURCE_TWLOGINSCREENRETURNKEYHANDLER_H

#include <QObject>

class QWidget;

class TWLoginScreenReturnKeyHandler : public QObject {
    Q_OBJECT

  public:
    // Connects ReturnKeyPressed to the window's OnReturnKeyPressed().
    explicit TWLoginScreenReturnKeyHandler(QWidget *window);

  signals:
    void ReturnKeyPressed();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
