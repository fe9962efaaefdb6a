#include "source/Configuration/TWConfigureLogStringWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"
#include "source/Requests/TWRequestResponseLogControl.h"

namespace {
QString Tr(const char *text) { return QCoreApplication::translate("QTTW", text); }
}  // namespace

TWConfigureLogStringWindow::TWConfigureLogStringWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    if (objectName().isEmpty()) {
        setObjectName("TWConfigureLogStringWindow");
    }
    setFixedSize(391, 172);
    setWindowTitle(Tr("Log Filter"));
    auto *client = new QWidget(this);
    client->setObjectName("LogStringWidget");
    client->setGeometry(0, 0, 391, 172);
    QFont font = client->font();
    font.setPointSize(11);
    client->setFont(font);

    auto *label = new QLabel(Tr("Filter expression:"), client);
    label->setObjectName("label");
    edit_ = new QLineEdit(client);
    edit_->setObjectName("LogStringEdit");
    applyButton_ = new QPushButton(Tr("OK"), client);
    applyButton_->setObjectName("ConfigLogStringApplyButton");
    cancelButton_ = new QPushButton(Tr("Cancel"), client);
    cancelButton_->setObjectName("ConfigLogStringCancelButton");
    for (QPushButton *button : {applyButton_, cancelButton_}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setAccessibleName(Tr("cancelBtn"));
    }
    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(applyButton_);
    buttons->addWidget(cancelButton_);
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(20, 40, 30, 20);
    layout->addWidget(label);
    layout->addWidget(edit_);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(applyButton_, &QPushButton::clicked, this, &TWConfigureLogStringWindow::SetLogString);
    connect(cancelButton_, &QPushButton::clicked, this, &QWidget::hide);
}

TWConfigureLogStringWindow::~TWConfigureLogStringWindow() = default;

void TWConfigureLogStringWindow::SetLogString() {
    TW_LOG(TW_LOG_DEBUG, "Setting log filter");
    auto *request = new TWRequestResponseLogControl();
    request->operation = 0;
    request->filter = edit_->text();
    emit SendRequest(request);
    hide();
}
