#include "source/Requests/TWRequestResponseGroupChatMessage.h"

TWRequestResponseGroupChatMessage::TWRequestResponseGroupChatMessage(const QString &senderUri,
                                                                     const QString &senderName, const QString &text,
                                                                     bool incoming)
    : TWRequestResponseChatMessage(TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE) {
    this->senderUri = senderUri;
    this->senderName = senderName;
    this->text = text;
    this->incoming = incoming;
}

TWRequestResponseGroupChatMessage::~TWRequestResponseGroupChatMessage() = default;
