// The request object of TW_REQUEST_TYPE_LECTURE: a first form, whose fields grow with its handler.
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
    AllowedToSpeak = 6
};
}  // namespace TWRequestResponseLectureDefs

class TWRequestResponseLecture : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseLecture(
        TWRequestResponseLectureDefs::Notification_ notification = TWRequestResponseLectureDefs::Listen,
        const QString &text = QString());
    ~TWRequestResponseLecture() override;

    TWRequestResponseLectureDefs::Notification_ notification;
    QString text;
    int32_t command = 0;  // 0 raise hand, 1 clear hand
};

#endif
