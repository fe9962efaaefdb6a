// The request object of given by the caller: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECHATMESSAGE_H
#define SOURCE_TWREQUESTRESPONSECHATMESSAGE_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseChatMessage : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseChatMessage(TWRequestType_ type);
    ~TWRequestResponseChatMessage() override;

    QString senderUri;
    QString senderName;
    QString text;
    bool incoming = false;
};

#endif
