#include "source/Requests/TWRequestResponseLecture.h"

using namespace TWRequestResponseLectureDefs;

TWRequestResponseLecture::TWRequestResponseLecture(Command_ command)
    : TWRequestResponse(TW_REQUEST_TYPE_LECTURE), kind(Command), command(command), notification(NoNotification) {}

TWRequestResponseLecture::TWRequestResponseLecture(Notification_ notification)
    : TWRequestResponseLecture(notification, QString()) {}

TWRequestResponseLecture::TWRequestResponseLecture(Notification_ notification, const QString &text)
    : TWRequestResponse(TW_REQUEST_TYPE_LECTURE),
      kind(Notification),
      command(NoCommand),
      notification(notification),
      text(text) {}

TWRequestResponseLecture::TWRequestResponseLecture(const TWRequestResponseLecture &other)
    : TWRequestResponse(TW_REQUEST_TYPE_LECTURE),
      kind(other.kind),
      command(other.command),
      notification(other.notification),
      text(other.text) {}

TWRequestResponseLecture::~TWRequestResponseLecture() = default;
