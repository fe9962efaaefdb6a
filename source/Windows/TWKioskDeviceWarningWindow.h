// A frameless warning panel on top of every window with a text, the logo and
// one button, which the user cannot close: its owner removes it. The
// controller uses it for a lost kiosk device (the button, "Devices...",
// leads to the device settings) and for a lost network connection (after
// SetButtonText the button dismisses it). Every show centres it.
#ifndef SOURCE_TWKIOSKDEVICEWARNINGWINDOW_H
#define SOURCE_TWKIOSKDEVICEWARNINGWINDOW_H

#include <QString>

#include "source/Widgets/TWWindowWidget.h"
#include "source/Windows/TWKioskDeviceWarningWindowForm.h"

class QPushButton;

class TWKioskDeviceWarningWindow : public TWWindowWidget {
    Q_OBJECT

  public:
    explicit TWKioskDeviceWarningWindow(QWidget *parent = nullptr);
    ~TWKioskDeviceWarningWindow() override;

    void SetText(const QString &text);
    // From now on the button dismisses the window instead of leading to the devices.
    void SetButtonText(const QString &text);
    QString GetText() const;
    QPushButton *GetButton() const { return form.AbortOKActionButton; }
    const Ui_TWKioskDeviceWarningWindow &Form() const { return form; }

  signals:
    void GoToDevices();
    void Dismiss();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

  private:
    Ui_TWKioskDeviceWarningWindow form;
};

#endif
