// The request object of TW_REQUEST_TYPE_USER_MESSAGE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEUSERMESSAGE_H
#define SOURCE_TWREQUESTRESPONSEUSERMESSAGE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

namespace TWUserMessageDefs {
// 0 the camera and 1 the microphone could not be started (both logged as a
// video internal error), 2 bad STUN server, 3 no network interfaces, 4 failed
// to open the media connection; 5 when no kind was given.
enum UserMessageType_ : int32_t {
    VideoInternalError0 = 0,
    VideoInternalError1 = 1,
    BadStunServer = 2,
    NoNetworkInterfaces = 3,
    FailedOpenMediaConnection = 4,
    NoKind = 5,
};
}  // namespace TWUserMessageDefs

class TWRequestResponseUserMessage : public TWRequestResponse {
    Q_OBJECT

  public:
    // The parent is not taken: whoever consumes the message last deletes it.
    explicit TWRequestResponseUserMessage(TWUserMessageDefs::UserMessageType_ kind, QObject *parent = nullptr);
    // Kind 5.
    explicit TWRequestResponseUserMessage(QObject *parent = nullptr);
    ~TWRequestResponseUserMessage() override;

    TWUserMessageDefs::UserMessageType_ kind;
};

#endif
