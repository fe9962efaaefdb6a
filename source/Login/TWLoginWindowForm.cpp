#include "source/Login/TWLoginWindowForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QFont FormFont(const char *family, int points) {
    QFont font;
    if (family != nullptr) {
        font.setFamily(family);
    }
    font.setPointSize(points);
    font.setWeight(50);
    return font;
}

template <typename Layout>
Layout *PlainLayout(QWidget *on, const char *name, int spacing = 0) {
    auto *layout = new Layout(on);
    layout->setSpacing(spacing);
    layout->setObjectName(name);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

template <typename Widget>
Widget *Child(QWidget *parent, const char *name, int x, int y, int width, int height) {
    auto *widget = new Widget(parent);
    widget->setObjectName(name);
    widget->setGeometry(x, y, width, height);
    return widget;
}

}  // namespace

void Ui_TWLoginWindow::setupUi(QWidget *window) {
    if (window->objectName().isEmpty()) {
        window->setObjectName("TWLoginWindow");
    }
    window->resize(545, 371);
    window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    window->setMinimumSize(545, 371);
    window->setMaximumSize(545, 371);

    verticalLayout = PlainLayout<QVBoxLayout>(window, "verticalLayout");
    ClientArea = new QWidget(window);
    ClientArea->setObjectName("ClientArea");
    verticalLayout_2 = PlainLayout<QVBoxLayout>(ClientArea, "verticalLayout_2");
    Content = new QWidget(ClientArea);
    Content->setObjectName("Content");
    Content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout_5 = PlainLayout<QVBoxLayout>(Content, "verticalLayout_5");
    LoginWindowClient = new QWidget(Content);
    LoginWindowClient->setObjectName("LoginWindowClient");
    LoginWindowClient->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout_3 = PlainLayout<QVBoxLayout>(LoginWindowClient, "verticalLayout_3");
    verticalLayout_3->setContentsMargins(5, 5, 5, 0);
    BottomWidget = new QWidget(LoginWindowClient);
    BottomWidget->setObjectName("BottomWidget");
    verticalLayout_4 = PlainLayout<QVBoxLayout>(BottomWidget, "verticalLayout_4", 3);

    LoginWidget = new QWidget(BottomWidget);
    LoginWidget->setObjectName("LoginWidget");
    LoginWidget->setFont(FormFont(nullptr, 11));
    LoginWidget->setAutoFillBackground(false);

    ServerLabel = Child<QLabel>(LoginWidget, "ServerLabel", 256, 66, 249, 16);
    QFont serverFont = FormFont("Arial", 12);
    serverFont.setKerning(true);
    ServerLabel->setFont(serverFont);
    ServerCombo = Child<QComboBox>(LoginWidget, "ServerCombo", 256, 84, 241, 22);
    ServerCombo->setEditable(true);
    UsernameLabel = Child<QLabel>(LoginWidget, "UsernameLabel", 256, 120, 271, 16);
    UsernameLabel->setFont(FormFont("Arial", 12));
    UsernameEdit = Child<QLineEdit>(LoginWidget, "UsernameEdit", 256, 138, 181, 22);
    PasswordLabel = Child<QLabel>(LoginWidget, "PasswordLabel", 256, 174, 271, 16);
    PasswordLabel->setFont(FormFont("Arial", 12));
    PasswordEdit = Child<QLineEdit>(LoginWidget, "PasswordEdit", 256, 192, 181, 22);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    upperCaseWarning = Child<QWidget>(LoginWidget, "upperCaseWarning", 440, 194, 16, 16);
    upperCaseWarning->setMaximumSize(16, 16);
    upperCaseWarning->setContextMenuPolicy(Qt::NoContextMenu);
    cancelButton = Child<QPushButton>(LoginWidget, "cancelButton", 238, 222, 130, 29);
    cancelButton->setCursor(Qt::PointingHandCursor);
    loginButton = Child<QPushButton>(LoginWidget, "loginButton", 256, 236, 130, 29);
    loginButton->setCursor(Qt::PointingHandCursor);
    line = Child<QFrame>(LoginWidget, "line", 215, 22, 7, 261);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    LogoImage = Child<QWidget>(LoginWidget, "LogoImage", 12, 70, 192, 177);
    loginForgotPassword = Child<QLabel>(LoginWidget, "loginForgotPassword", 256, 281, 0, 0);
    loginForgotPassword->setMaximumSize(0, 0);
    loginForgotPassword->setFont(FormFont("Arial", 10));
    loginForgotPassword->setCursor(Qt::PointingHandCursor);
    forgotPasswordGuide = Child<QWidget>(LoginWidget, "forgotPasswordGuide", 230, 281, 0, 0);
    forgotPasswordGuide->setMaximumSize(0, 0);
    forgotPasswordGuide->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    forgotPasswordGuide->setContextMenuPolicy(Qt::NoContextMenu);
    verticalLayout_4->addWidget(LoginWidget);

    StatusLineWidget = new QFrame(BottomWidget);
    StatusLineWidget->setObjectName("StatusLineWidget");
    StatusLineWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    StatusLineWidget->setMinimumHeight(25);
    StatusLineWidget->setMaximumHeight(25);
    StatusLineWidget->setFrameShape(QFrame::StyledPanel);
    StatusLineWidget->setFrameShadow(QFrame::Sunken);
    StatusLineWidget->setLineWidth(0);
    horizontalLayout_3 = PlainLayout<QHBoxLayout>(StatusLineWidget, "horizontalLayout_3");
    StatusLabel = new QLabel(StatusLineWidget);
    StatusLabel->setObjectName("StatusLabel");
    StatusLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    StatusLabel->setFont(FormFont(nullptr, 10));
    horizontalLayout_3->addWidget(StatusLabel);
    verticalLayout_4->addWidget(StatusLineWidget);

    verticalLayout_3->addWidget(BottomWidget);
    verticalLayout_5->addWidget(LoginWindowClient);
    verticalLayout_2->addWidget(Content);

    StatusBar = new QWidget(ClientArea);
    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    StatusBar->setMinimumHeight(10);
    StatusBar->setMaximumHeight(10);
    horizontalLayout_2 = PlainLayout<QHBoxLayout>(StatusBar, "horizontalLayout_2");
    StatusBarWidget = new QWidget(StatusBar);
    StatusBarWidget->setObjectName("StatusBarWidget");
    StatusBarWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    horizontalLayout_2->addWidget(StatusBarWidget);
    verticalLayout_2->addWidget(StatusBar);
    verticalLayout->addWidget(ClientArea);

    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void Ui_TWLoginWindow::retranslateUi(QWidget *window) {
    window->setWindowTitle(QString());
    ServerLabel->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_LOGIN_CONFERENCING_SERVER"));
    UsernameLabel->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CASWNT_USERNAME"));
    PasswordLabel->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CASWNT_PASSWORD"));
    cancelButton->setAccessibleName(QCoreApplication::translate("QTTW", "cancelBtn"));
    cancelButton->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CASWB_CANCEL"));
    loginButton->setAccessibleName(QCoreApplication::translate("QTTW", "loginBtn"));
    loginButton->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_TIM_LOGIN"));
    loginForgotPassword->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CASWNT_FORGOT_PASSWORD"));
    StatusLabel->setText(QString());
}
