// A small warning window: a text and one button. The controller uses it for a
// lost kiosk device (the button leads to the device settings) and for a lost
// network connection (the button dismisses it).
#ifndef SOURCE_TWKIOSKDEVICEWARNINGWINDOW_H
#define SOURCE_TWKIOSKDEVICEWARNINGWINDOW_H

#include <QString>

#include "source/Widgets/TWWindowWidget.h"

class QLabel;
class QPushButton;

class TWKioskDeviceWarningWindow : public TWWindowWidget {
    Q_OBJECT

  public:
    explicit TWKioskDeviceWarningWindow(QWidget *parent = nullptr);
    ~TWKioskDeviceWarningWindow() override;

    void SetText(const QString &text);
    void SetButtonText(const QString &text);
    QString GetText() const;
    QPushButton *GetButton() const { return button_; }

  signals:
    // The button was pressed.
    void GoToDevices();
    // The button was pressed or the user closed the window.
    void Dismiss();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    QLabel *text_;
    QPushButton *button_;
    bool dismissed_ = false;
};

#endif
