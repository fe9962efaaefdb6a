/*
 * Keeps a running list of status messages and can rebuild every line in another language. For that
 * it stores the message objects themselves, not just their texts, and row i of the list belongs to
 * messages_[i]. OnAppendMessage adds to both together, and Retext walks both by the same index, so
 * rows must not be inserted, removed or sorted on their own.
 */
#include "source/Windows/TWStatusWindow.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QVBoxLayout>

#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseUserMessage.h"

TWStatusWindow::TWStatusWindow(QWidget *parent, TWController *) : TWWindowWidget(parent) {
    setObjectName("TWStatusWindow");
    list_ = new QListWidget(this);
    list_->setObjectName("statusList");
    list_->setWordWrap(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(list_);
    resize(420, 240);
    // No messages exist yet, so this first call only sets the window title.
    Retext();
}

TWStatusWindow::~TWStatusWindow() = default;

QString TWStatusWindow::MessageText(const TWRequestResponse *message) {
    if (message == nullptr) {
        return QString();
    }
    // The request type is checked before each static_cast, as the cast itself verifies nothing. A
    // user message of a kind not listed here gives an empty text.
    if (message->GetRequestType() == TW_REQUEST_TYPE_USER_MESSAGE) {
        switch (static_cast<const TWRequestResponseUserMessage *>(message)->kind) {
            case TWUserMessageDefs::VideoInternalError0:
            case TWUserMessageDefs::VideoInternalError1:
                return QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_STATUS_MSG_VIDEO_ERROR");
            case TWUserMessageDefs::BadStunServer:
                return QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_STATUS_MSG_BAD_STUN_SERVER");
            case TWUserMessageDefs::NoNetworkInterfaces:
                return QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_STATUS_MSG_NO_NETWORK");
            case TWUserMessageDefs::FailedOpenMediaConnection:
                return QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_STATUS_MSG_MEDIA_CONNECTION");
        }
        return QString();
    }
    if (message->GetRequestType() == TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION) {
        const auto *lost = static_cast<const TWRequestResponseGetOrUpdateConfiguration *>(message);
        // A missing replacement name counts as no alternative even when the flag is 0, so the text
        // never names an empty device.
        if (lost->DeviceLostNoAlternative != 0 || lost->DeviceReplacementName.isEmpty()) {
            return QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_STATUS_MSG_DEVICE_LOST_NO_ALTERNATIVE")
                .arg(lost->DeviceLostName);
        }
        // The two-argument form fills both places in one pass, so a device name that contains "%2"
        // is not replaced in turn.
        return QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_STATUS_MSG_DEVICE_LOST")
            .arg(lost->DeviceLostName, lost->DeviceReplacementName);
    }
    return QString();
}

QStringList TWStatusWindow::GetLines() const {
    QStringList lines;
    for (int i = 0; i < list_->count(); ++i) {
        lines << list_->item(i)->text();
    }
    return lines;
}

void TWStatusWindow::OnAppendMessage(TWRequestResponse *message) {
    if (message == nullptr) {
        return;
    }
    // Kept for as long as messages_ holds it, because Retext reads it again at each language
    // change.
    messages_.emplace_back(message);
    // A message without a text still gets a row, an empty one; skipping it would shift the later
    // rows against messages_.
    list_->addItem(MessageText(message));
    list_->scrollToBottom();
}

void TWStatusWindow::OnLanguageChanged(TWLanguage) { Retext(); }

void TWStatusWindow::Retext() {
    setWindowTitle(*TWCustomizationManager::GetProductNameWithTm() + " - " +
                   QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_STATUS"));
    // Both sizes bound the loop, so item() is never asked for a row that does not exist and no
    // message is read past the end.
    for (size_t i = 0; i < messages_.size() && int(i) < list_->count(); ++i) {
        list_->item(int(i))->setText(MessageText(messages_[i].get()));
    }
}
