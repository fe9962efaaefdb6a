// The room PIN window's form: the logo, the prompt, the masked PIN field and
// the two buttons at fixed places in the client area.
#ifndef SOURCE_TWCONTACTPINENTRYWINDOWFORM_H
#define SOURCE_TWCONTACTPINENTRYWINDOWFORM_H

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class Ui_TWContactPinEntryWindow {
  public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QHBoxLayout *horizontalLayout = nullptr;
    QWidget *ClientArea = nullptr;
    QLabel *pinMessageLabel = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *okButton = nullptr;
    QWidget *Logo80x80 = nullptr;
    QLineEdit *lineEdit = nullptr;
    QLabel *roomPinLabel = nullptr;
};

#endif
