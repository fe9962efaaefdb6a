// The login window's form: the widgets, their object names (the style sheet
// and the window refer to them), fixed geometries and texts.
#ifndef SOURCE_TWLOGINWINDOWFORM_H
#define SOURCE_TWLOGINWINDOWFORM_H

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

class Ui_TWLoginWindow {
  public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QVBoxLayout *verticalLayout = nullptr;
    QWidget *ClientArea = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
    QWidget *Content = nullptr;
    QVBoxLayout *verticalLayout_5 = nullptr;
    QWidget *LoginWindowClient = nullptr;
    QVBoxLayout *verticalLayout_3 = nullptr;
    QWidget *BottomWidget = nullptr;
    QVBoxLayout *verticalLayout_4 = nullptr;
    QWidget *LoginWidget = nullptr;
    QLabel *ServerLabel = nullptr;
    QComboBox *ServerCombo = nullptr;
    QLabel *UsernameLabel = nullptr;
    QLineEdit *UsernameEdit = nullptr;
    QLabel *PasswordLabel = nullptr;
    QLineEdit *PasswordEdit = nullptr;
    QWidget *upperCaseWarning = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *loginButton = nullptr;
    QFrame *line = nullptr;
    QWidget *LogoImage = nullptr;
    QLabel *loginForgotPassword = nullptr;
    QWidget *forgotPasswordGuide = nullptr;
    QFrame *StatusLineWidget = nullptr;
    QHBoxLayout *horizontalLayout_3 = nullptr;
    QLabel *StatusLabel = nullptr;
    QWidget *StatusBar = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QWidget *StatusBarWidget = nullptr;
};

#endif
