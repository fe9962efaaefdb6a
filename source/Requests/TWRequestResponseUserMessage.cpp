#include "source/Requests/TWRequestResponseUserMessage.h"

TWRequestResponseUserMessage::TWRequestResponseUserMessage(TWUserMessageDefs::UserMessageType_ kind, QObject *parent)
    : TWRequestResponse(TW_REQUEST_TYPE_USER_MESSAGE), kind(kind) {
    if (parent != nullptr) {
        setParent(parent);
    }
}

TWRequestResponseUserMessage::~TWRequestResponseUserMessage() = default;
