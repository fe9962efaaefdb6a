/*
 * Builds a user message request from a kind; the constructor without one delegates to the other
 * with NoKind, so kind is always initialised.
 */
#include "source/Requests/TWRequestResponseUserMessage.h"

// In kind(kind) the member is outside and the parameter inside.
TWRequestResponseUserMessage::TWRequestResponseUserMessage(TWUserMessageDefs::UserMessageType_ kind,
                                                           QObject * /*parent*/)
    : TWRequestResponse(TW_REQUEST_TYPE_USER_MESSAGE), kind(kind) {}

TWRequestResponseUserMessage::TWRequestResponseUserMessage(QObject *parent)
    : TWRequestResponseUserMessage(TWUserMessageDefs::NoKind, parent) {}

TWRequestResponseUserMessage::~TWRequestResponseUserMessage() = default;
