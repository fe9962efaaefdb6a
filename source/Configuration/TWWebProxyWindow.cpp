#include "source/Configuration/TWWebProxyWindow.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/Requests/TWRequestResponseWebProxy.h"

const char *const TWWebProxyWindow::kStatusText = "Web proxy user name / password are not correct";

namespace {

constexpr int kReadDelayMs = 10;
// Error subcodes on a held sign-in: credentials accepted, or not (yet).
constexpr int kCredentialsAccepted = 4;
constexpr int kNotCompleted = 5;

QString Tr(const char *key) { return QCoreApplication::translate("QTTW", key); }

QLabel *FieldLabel(const char *name, const char *key, QWidget *parent) {
    auto *label = new QLabel(Tr(key), parent);
    label->setObjectName(name);
    QFont font("Arial");
    font.setPointSize(12);
    label->setFont(font);
    return label;
}

}  // namespace

TWWebProxyWindow::TWWebProxyWindow(QWidget *parent, TWController *controller, TWRequestResponse *request)
    : TWControlledWindowWidget(parent, controller), request_(request) {
    if (objectName().isEmpty()) {
        setObjectName("TWWebProxyWindow");
    }
    setFixedSize(400, 250);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setWindowTitle(Tr("Web Proxy Credentials"));

    auto *client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setGeometry(0, 0, 400, 250);
    auto *fields = new QWidget(client);
    fields->setObjectName("LogStringWidget");
    QFont fieldsFont = fields->font();
    fieldsFont.setPointSize(11);
    fields->setFont(fieldsFont);

    usernameEdit_ = new QLineEdit(fields);
    usernameEdit_->setObjectName("UsernameEdit");
    passwordEdit_ = new QLineEdit(fields);
    passwordEdit_->setObjectName("PasswordEdit");
    passwordEdit_->setEchoMode(QLineEdit::Password);
    rememberMe_ = new QCheckBox(Tr("Remember Me"), fields);
    rememberMe_->setObjectName("RememberMe");
    auto *column = new QVBoxLayout(fields);
    column->setContentsMargins(8, 12, 8, 0);
    column->addWidget(FieldLabel("UsernameLabel", "Username", fields));
    column->addWidget(usernameEdit_);
    column->addWidget(FieldLabel("PasswordLabel", "Password", fields));
    column->addWidget(passwordEdit_);
    column->addWidget(rememberMe_);

    applyButton_ = new QPushButton(Tr("OK"), client);
    applyButton_->setObjectName("WebProxyApplyButton");
    cancelButton_ = new QPushButton(Tr("Cancel"), client);
    cancelButton_->setObjectName("WebProxyCancelButton");
    for (QPushButton *button : {applyButton_, cancelButton_}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(Tr("cancelBtn"));
    }
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(applyButton_);
    buttons->addWidget(cancelButton_);
    buttons->addStretch();

    auto *statusLine = new QFrame(client);
    statusLine->setObjectName("StatusLineWidget");
    statusLine->setFrameShape(QFrame::StyledPanel);
    statusLine->setFrameShadow(QFrame::Sunken);
    statusLine->setLineWidth(0);
    statusLine->setFixedHeight(25);
    statusLabel_ = new QLabel(statusLine);
    statusLabel_->setObjectName("StatusLabel");
    QFont statusFont = statusLabel_->font();
    statusFont.setPointSize(10);
    statusLabel_->setFont(statusFont);
    auto *statusLayout = new QHBoxLayout(statusLine);
    statusLayout->setContentsMargins(9, 0, 9, 0);
    statusLayout->addWidget(statusLabel_);

    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(5, 5, 5, 0);
    layout->setSpacing(3);
    layout->addWidget(fields);
    layout->addLayout(buttons);
    layout->addStretch();
    layout->addWidget(statusLine);

    connect(applyButton_, &QPushButton::clicked, this, &TWWebProxyWindow::SendProxyConfigure);
    connect(cancelButton_, &QPushButton::clicked, this, &TWWebProxyWindow::CancelProxyConfigure);
    QTimer::singleShot(kReadDelayMs, this, &TWWebProxyWindow::OnGetProxySettings);
    // Without a frame its own buttons are the way out; it stays above the
    // sign-in it interrupted.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    MarkHeldLogin(kNotCompleted);
}

TWWebProxyWindow::~TWWebProxyWindow() = default;

bool TWWebProxyWindow::AdoptRequest(TWRequestResponse *request) {
    if (request_ != nullptr) {
        return request_ == request;
    }
    request_ = request;
    MarkHeldLogin(kNotCompleted);
    return true;
}

void TWWebProxyWindow::MarkHeldLogin(int subcode) {
    if (request_ != nullptr && request_->GetRequestType() == TW_REQUEST_TYPE_LOGIN) {
        request_->SetErrorSubcode(subcode);
    }
}

void TWWebProxyWindow::OnGetProxySettings() {
    TW_LOG(TW_LOG_DEBUG, "Requesting configure web proxy");
    auto *read = new TWRequestResponseWebProxy();
    read->m_Operation = 0;
    emit SendRequest(read);
    statusLabel_->setText(kStatusText);
}

void TWWebProxyWindow::SendProxyConfigure() {
    TW_LOG(TW_LOG_DEBUG, "Requesting configure web proxy");
    auto *set = new TWRequestResponseWebProxy();
    set->m_Operation = 1;
    set->m_UserName = usernameEdit_->text();
    set->m_Password = passwordEdit_->text();
    set->m_bRememberMe = rememberMe_->isChecked();
    emit SendRequest(set);
}

void TWWebProxyWindow::CancelProxyConfigure() { hide(); }

void TWWebProxyWindow::OnResult(TWRequestResponse *response) {
    auto *result = qobject_cast<TWRequestResponseWebProxy *>(response);
    if (result == nullptr) {
        delete response;
        return;
    }
    TW_LOG(TW_LOG_DEBUG, "Received result of configure webproxy");
    const bool success = result->GetResponse() == TW_RESPONSE_TYPE_SUCCESS;
    if (result->m_Operation == 1) {
        if (success) {
            TW_LOG(TW_LOG_DEBUG, "Success setting web proxy");
            MarkHeldLogin(kCredentialsAccepted);
            // Hands the request back at once (hideEvent).
            hide();
        }
        statusLabel_->setText(kStatusText);
    } else if (success) {
        usernameEdit_->setText(result->m_UserName);
        passwordEdit_->setText(result->m_Password);
    }
    delete result;
}

void TWWebProxyWindow::showEvent(QShowEvent *event) {
    MarkHeldLogin(kNotCompleted);
    QWidget::showEvent(event);
}

void TWWebProxyWindow::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (request_ == nullptr) {
        return;
    }
    const int type = request_->GetRequestType();
    if (type == TW_REQUEST_TYPE_LOGIN || type == TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST) {
        TWRequestResponse *request = request_.data();
        // Once handed back it is the controller's: resent, answered or deleted.
        request_ = nullptr;
        emit WebProxyWindowDone(request);
    }
}
