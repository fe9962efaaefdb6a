// The common widget base of the UI: a QWidget that knows whether it lies on
// a high-DPI screen.
#ifndef SOURCE_TWWIDGET_H
#define SOURCE_TWWIDGET_H

#include <QWidget>

class TWWidget : public QWidget {
    Q_OBJECT

  public:
    explicit TWWidget(QWidget *parent = nullptr) : QWidget(parent) {}

    // True when the widget's window lies on a screen scaled above 1.
    bool IsOnHighDPIDisplay();
    // Pop-ups call it while they are built; window shadows are the window
    // manager's business here.
    void DisableShadowForWin32Popup() {}
};

#endif
