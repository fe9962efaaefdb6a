/*
 * Builds a private chat message on the shared chat-message base.
 */
#include "source/Requests/TWRequestResponsePrivateChatMessage.h"

TWRequestResponsePrivateChatMessage::TWRequestResponsePrivateChatMessage(const QString &senderUri,
                                                                         const QString &senderName, const QString &text,
                                                                         bool incoming)
    : TWRequestResponseChatMessage(TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE) {
    // These members belong to the base, so an initializer list cannot set them; the parameters
    // hide them, hence the this-> prefix.
    this->senderUri = senderUri;
    this->senderName = senderName;
    this->text = text;
    this->incoming = incoming;
}

TWRequestResponsePrivateChatMessage::~TWRequestResponsePrivateChatMessage() = default;
