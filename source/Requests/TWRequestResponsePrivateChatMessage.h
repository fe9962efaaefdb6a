// The request object of TW_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE (on TWRequestResponseChatMessage): a first form, whose
// fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPRIVATECHATMESSAGE_H
#define SOURCE_TWREQUESTRESPONSEPRIVATECHATMESSAGE_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponseChatMessage.h"

class TWRequestResponsePrivateChatMessage : public TWRequestResponseChatMessage {
    Q_OBJECT

  public:
    explicit TWRequestResponsePrivateChatMessage(const QString &senderUri = QString(),
                                                 const QString &senderName = QString(), const QString &text = QString(),
                                                 bool incoming = false);
    ~TWRequestResponsePrivateChatMessage() override;
};

#endif
