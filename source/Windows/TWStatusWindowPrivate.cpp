/*
 * Turns a client library message into one line of text with a severity and puts it into a list
 * widget. MessageText() makes the choice without touching a widget, so the text can be had without
 * a list, and OnAppendMessage() adds the icon that GetIcon() picks for the severity. The class
 * keeps no state of its own.
 */
#include "source/Windows/TWStatusWindowPrivate.h"

#include <QCoreApplication>
#include <QListWidget>

#include "source/Requests/TWRequestResponseGetOrUpdateConfiguration.h"
#include "source/Requests/TWRequestResponseUserMessage.h"

QIcon TWStatusWindowPrivate::GetIcon(TWStatusWindowDefs::StatusType_ type) const {
    return QIcon(type == TWStatusWindowDefs::TW_STATUS_TYPE_WARNING ? ":/images/status_icon_warning.png"
                                                                    : ":/images/status_icon_info.png");
}

// The type is written before the first return, so it is set even when the line is empty; the
// pointer itself must not be null. The request type is tested before each static_cast because the
// cast checks nothing.
QString TWStatusWindowPrivate::MessageText(const TWRequestResponse *message, TWStatusWindowDefs::StatusType_ *type) {
    *type = TWStatusWindowDefs::TW_STATUS_TYPE_INFORMATION;
    if (message == nullptr) {
        return QString();
    }
    if (message->GetRequestType() == TW_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION) {
        const auto *lost = static_cast<const TWRequestResponseGetOrUpdateConfiguration *>(message);
        // A replacement without a name is no replacement the user can look for.
        if (lost->DeviceLostNoAlternative != 0 || lost->DeviceReplacementName.isEmpty()) {
            return QString("%1 was lost. Please select an alternative.").arg(lost->DeviceLostName);
        }
        // A lost "Mic A" with the replacement "Mic B" gives "Mic A was lost. Using Mic B instead."
        // Both names go in with one arg() call, so a "%2" inside a device name stays plain text.
        return QString("%1 was lost. Using %2 instead.").arg(lost->DeviceLostName, lost->DeviceReplacementName);
    }
    if (message->GetRequestType() != TW_REQUEST_TYPE_USER_MESSAGE) {
        return QString();
    }
    *type = TWStatusWindowDefs::TW_STATUS_TYPE_WARNING;
    // NoKind and values without a case end at the empty return below with the type already at
    // warning, so callers must test the text, not the type.
    switch (static_cast<const TWRequestResponseUserMessage *>(message)->kind) {
        case TWUserMessageDefs::VideoInternalError0:
            return "Error trying to start camera. Please verify that camera is not being used by another application.";
        case TWUserMessageDefs::VideoInternalError1:
            return "Error trying to start microphone. Please verify that microphone is not being used by another "
                   "application.";
        case TWUserMessageDefs::BadStunServer:
            return QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_USER_ERROR_BAD_STUN_SERVER");
        case TWUserMessageDefs::NoNetworkInterfaces:
            return QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_USER_ERROR_NO_NETWORK_INTERFACE");
        case TWUserMessageDefs::FailedOpenMediaConnection:
            return QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_USER_ERROR_FAILED_OPEN_MEDIA_CONNECTION");
        case TWUserMessageDefs::NoKind:
            break;
    }
    return QString();
}

void TWStatusWindowPrivate::OnAppendMessage(QListWidget *list, const TWRequestResponse *message) const {
    TWStatusWindowDefs::StatusType_ type;
    const QString text = MessageText(message, &type);
    if (!text.isEmpty()) {
        // Row 0 puts the newest line on top: A followed by B reads B, A. The list takes ownership
        // of the item.
        list->insertItem(0, new QListWidgetItem(GetIcon(type), text));
    }
}
