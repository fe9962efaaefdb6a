/*
 * Builds a small fixed-size window that shows a logo and a prompt while a sign-in runs, and lets
 * the user give it up. The form class creates the widgets and sets their texts, and the window
 * class adds flags, styles and the Cancel handling. Cancel reports through two signals and then
 * closes the window; the receivers do the actual work.
 */
#include "source/Login/TWLoggingInWindow.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponse.h"

namespace {

// Passing the widget to the layout's constructor installs the layout on it, so each widget may go
// through here once.
QVBoxLayout *ChainLayout(QWidget *on, const char *name, int spacing) {
    auto *layout = new QVBoxLayout(on);
    layout->setSpacing(spacing);
    layout->setObjectName(name);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QWidget *ChainWidget(QWidget *parent, const char *name) {
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    return widget;
}

}  // namespace

// Creates a chain of nested widgets, each with a layout that holds the next. The parents own all
// of them, and the members are plain pointers for later access.
void Ui_TWLoggingInWindow::setupUi(QWidget *window) {
    if (window->objectName().isEmpty()) {
        window->setObjectName("TWLoggingInWindow");
    }
    window->resize(250, 230);
    window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    window->setMinimumSize(250, 230);
    window->setMaximumSize(250, 230);
    ClientArea = ChainWidget(window, "ClientArea");
    // The window itself has no layout, so ClientArea is sized by hand to the same 250 by 230; a
    // change of the window size must be made here too.
    ClientArea->setGeometry(0, 0, 250, 230);
    verticalLayout_14 = ChainLayout(ClientArea, "verticalLayout_14", 0);
    Content = ChainWidget(ClientArea, "Content");
    Content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalLayout_15 = ChainLayout(Content, "verticalLayout_15", 0);
    LoggingInWindowClient = ChainWidget(Content, "LoggingInWindowClient");
    LoggingInWindowClient->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    verticalLayout_16 = ChainLayout(LoggingInWindowClient, "verticalLayout_16", 0);
    verticalLayout_16->setContentsMargins(5, 5, 5, 0);
    BottomWidget_LoggingInWindow = ChainWidget(LoggingInWindowClient, "BottomWidget_LoggingInWindow");
    verticalLayout_17 = ChainLayout(BottomWidget_LoggingInWindow, "verticalLayout_17", 3);
    LoggingInWindowWidget = ChainWidget(BottomWidget_LoggingInWindow, "LoggingInWindowWidget");
    QFont font;
    font.setPointSize(11);
    font.setWeight(50);
    LoggingInWindowWidget->setFont(font);
    LoggingInWindowWidget->setAutoFillBackground(false);
    // LoggingInWindowWidget has no layout either, so its children keep fixed places: the logo
    // takes rows 20 to 99, the prompt 110 to 170 and the button 170 to 198. A longer translation
    // wraps inside the prompt's 201 by 61 pixels and does not push the button down.
    LoggingInWindowCancelButton = new QPushButton(LoggingInWindowWidget);
    LoggingInWindowCancelButton->setObjectName("LoggingInWindowCancelButton");
    LoggingInWindowCancelButton->setEnabled(true);
    LoggingInWindowCancelButton->setGeometry(50, 170, 130, 29);
    LoggingInWindowCancelButton->setCursor(Qt::PointingHandCursor);
    Logo80x80 = ChainWidget(LoggingInWindowWidget, "Logo80x80");
    Logo80x80->setGeometry(75, 20, 80, 80);
    PromptLoggingInWindowTextLabel = new QLabel(LoggingInWindowWidget);
    PromptLoggingInWindowTextLabel->setObjectName("PromptLoggingInWindowTextLabel");
    PromptLoggingInWindowTextLabel->setGeometry(20, 110, 201, 61);
    QFont prompt("Arial", 13);
    prompt.setWeight(50);
    prompt.setItalic(false);
    PromptLoggingInWindowTextLabel->setFont(prompt);
    PromptLoggingInWindowTextLabel->setLayoutDirection(Qt::LeftToRight);
    PromptLoggingInWindowTextLabel->setAlignment(Qt::AlignCenter);
    PromptLoggingInWindowTextLabel->setWordWrap(true);
    verticalLayout_17->addWidget(LoggingInWindowWidget);
    verticalLayout_16->addWidget(BottomWidget_LoggingInWindow);
    verticalLayout_15->addWidget(LoggingInWindowClient);
    verticalLayout_14->addWidget(Content);
    // Needs the button and the label, so it comes after both are created.
    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void Ui_TWLoggingInWindow::retranslateUi(QWidget *window) {
    window->setWindowTitle(QCoreApplication::translate("QTTW", "Form"));
    LoggingInWindowCancelButton->setAccessibleName(QCoreApplication::translate("QTTW", "loginBtn"));
    LoggingInWindowCancelButton->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CASWB_CANCEL"));
    PromptLoggingInWindowTextLabel->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_PROGRESS_STARTINGUP"));
}

TWLoggingInWindow::TWLoggingInWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller), ui_(new Ui_TWLoggingInWindow) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    connect(ui_->LoggingInWindowCancelButton, &QPushButton::clicked, this, &TWLoggingInWindow::OnCancel);
    ui_->Logo80x80->setStyleSheet("background-image: url(:/images/TWWindow/logo80x80.png)");
    ui_->PromptLoggingInWindowTextLabel->setStyleSheet("QLabel { color: #CF5300; }");
    // Must follow setupUi, whose retranslateUi call sets a title of its own.
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm());
    // Adds to the flags set above; setWindowFlags replaces the whole set, so the current flags
    // have to be passed along.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

// Frees just the table of pointers; the widgets are children of the window and are destroyed by
// the QWidget base.
TWLoggingInWindow::~TWLoggingInWindow() { delete ui_; }

void TWLoggingInWindow::OnCancel() {
    // The request leaves by pointer and is not deleted here, so whoever receives the signal has to
    // take care of it.
    emit SendRequest(new TWRequestResponse(TW_REQUEST_TYPE_LOGOUT));
    // Emitted before close(), so a directly connected receiver can bring up the login window while
    // this one is still open.
    emit SigShowLoginWindow();
    close();
}

void TWLoggingInWindow::LocalizeUI() { ui_->retranslateUi(this); }
