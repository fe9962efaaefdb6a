// The request object of TW_REQUEST_TYPE_GROUP_CHAT_MESSAGE (on TWRequestResponseChatMessage): a first form, whose
// fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGROUPCHATMESSAGE_H
#define SOURCE_TWREQUESTRESPONSEGROUPCHATMESSAGE_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponseChatMessage.h"

class TWRequestResponseGroupChatMessage : public TWRequestResponseChatMessage {
    Q_OBJECT

  public:
    explicit TWRequestResponseGroupChatMessage(const QString &senderUri = QString(),
                                               const QString &senderName = QString(), const QString &text = QString(),
                                               bool incoming = false);
    ~TWRequestResponseGroupChatMessage() override;
};

#endif
