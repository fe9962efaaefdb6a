// The request object of TW_REQUEST_TYPE_LECTURE: a command from the call
// window (raise or clear the hand) or a lecture-mode notice from the bridge.
#ifndef SOURCE_TWREQUESTRESPONSELECTURE_H
#define SOURCE_TWREQUESTRESPONSELECTURE_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

namespace TWRequestResponseLectureDefs {
// 0 listen, 1 stop, 2 present, 3 presenter changed, 4 hand raised,
// 5 hand cleared, 6 allowed to speak.
enum Notification_ : int32_t {
    Listen = 0,
    Stop = 1,
    Present = 2,
    PresenterChanged = 3,
    HandRaised = 4,
    HandCleared = 5,
    AllowedToSpeak = 6,
    // Carried by every command.
    NoNotification = 7
};
// 2 is carried by every notification.
enum Command_ : int32_t { RaiseHand = 0, ClearHand = 1, NoCommand = 2 };
// 0 a command (to the bridge), 1 a notification (from it).
enum Kind_ : int32_t { Command = 0, Notification = 1 };
}  // namespace TWRequestResponseLectureDefs

class TWRequestResponseLecture : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseLecture(TWRequestResponseLectureDefs::Command_ command);
    explicit TWRequestResponseLecture(TWRequestResponseLectureDefs::Notification_ notification);
    TWRequestResponseLecture(TWRequestResponseLectureDefs::Notification_ notification, const QString &text);
    // A new request (its own identifier) with the same kind, command,
    // notification and text.
    TWRequestResponseLecture(const TWRequestResponseLecture &other);
    ~TWRequestResponseLecture() override;

    int32_t kind;
    // A TWRequestResponseLectureDefs::Command_.
    int32_t command;
    TWRequestResponseLectureDefs::Notification_ notification;
    QString text;
};

#endif
