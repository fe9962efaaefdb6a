// The warning window's form: the logo, the text and the one button at fixed
// places, named as in the outgoing call window so the two look alike.
#ifndef SOURCE_TWKIOSKDEVICEWARNINGWINDOWFORM_H
#define SOURCE_TWKIOSKDEVICEWARNINGWINDOWFORM_H

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;
class TWImageWidget;

class Ui_TWKioskDeviceWarningWindow {
  public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QHBoxLayout *horizontalLayout = nullptr;
    QWidget *CallWindowClient = nullptr;
    QPushButton *AbortOKActionButton = nullptr;
    QLabel *OutgoingCallText = nullptr;
    TWImageWidget *TalvoLogo = nullptr;
};

#endif
