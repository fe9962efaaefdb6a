// The outgoing call window's form: the panel with the logo, the calling
// text, the progress bar and the one button, at fixed places.
#ifndef SOURCE_TWOUTGOINGCALLWINDOWFORM_H
#define SOURCE_TWOUTGOINGCALLWINDOWFORM_H

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;
class TWImageWidget;

class Ui_TWOutgoingCallWindow {
  public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QHBoxLayout *horizontalLayout = nullptr;
    QWidget *CallWindowClient = nullptr;
    QPushButton *AbortOKActionButton = nullptr;
    QLabel *OutgoingCallText = nullptr;
    TWImageWidget *TalvoLogo = nullptr;
    QProgressBar *ProgressBar = nullptr;
};

#endif
