// The request object of TW_REQUEST_TYPE_USER_MESSAGE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEUSERMESSAGE_H
#define SOURCE_TWREQUESTRESPONSEUSERMESSAGE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

namespace TWUserMessageDefs {
// 0 and 1 video internal error, 2 bad STUN server, 3 no network interfaces,
// 4 failed to open the media connection.
enum UserMessageType_ : int32_t {
    VideoInternalError0 = 0,
    VideoInternalError1 = 1,
    BadStunServer = 2,
    NoNetworkInterfaces = 3,
    FailedOpenMediaConnection = 4,
};
}  // namespace TWUserMessageDefs

class TWRequestResponseUserMessage : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseUserMessage(
        TWUserMessageDefs::UserMessageType_ kind = TWUserMessageDefs::VideoInternalError0, QObject *parent = nullptr);
    ~TWRequestResponseUserMessage() override;

    TWUserMessageDefs::UserMessageType_ kind;
};

#endif
