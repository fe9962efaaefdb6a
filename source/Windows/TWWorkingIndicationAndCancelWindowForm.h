// The joining window's form: the logo, the turning loader, the message and
// the Cancel button at fixed places on the dark content area.
#ifndef SOURCE_TWWORKINGINDICATIONANDCANCELWINDOWFORM_H
#define SOURCE_TWWORKINGINDICATIONANDCANCELWINDOWFORM_H

class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;
class TWImageWidget;

class Ui_TWWorkingIndicationAndCancelWindow {
  public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QHBoxLayout *horizontalLayout = nullptr;
    QWidget *TWWindowContent = nullptr;
    QPushButton *AbortOKActionButton = nullptr;
    QWidget *TalvoLoggingLogo = nullptr;
    QLabel *Message = nullptr;
    TWImageWidget *loaderImage = nullptr;
};

#endif
