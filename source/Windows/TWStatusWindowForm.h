// The status window's form: the list of messages and the Close button at
// fixed places inside nested content widgets.
#ifndef SOURCE_TWSTATUSWINDOWFORM_H
#define SOURCE_TWSTATUSWINDOWFORM_H

class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

class Ui_TWStatusWindow {
  public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QWidget *ClientArea = nullptr;
    QVBoxLayout *verticalLayout_10 = nullptr;
    QWidget *Content_3 = nullptr;
    QVBoxLayout *verticalLayout_11 = nullptr;
    QWidget *StatusWindowClient = nullptr;
    QVBoxLayout *verticalLayout_12 = nullptr;
    QWidget *BottomWidget_LogString = nullptr;
    QVBoxLayout *verticalLayout_13 = nullptr;
    QWidget *StatusWindowWidget = nullptr;
    QListWidget *listStatus = nullptr;
    QPushButton *StatusWindowCancelButton = nullptr;
};

#endif
