#include "source/Requests/TWRequestResponseLecture.h"

TWRequestResponseLecture::TWRequestResponseLecture(TWRequestResponseLectureDefs::Notification_ notification,
                                                   const QString &text)
    : TWRequestResponse(TW_REQUEST_TYPE_LECTURE), notification(notification), text(text) {}

TWRequestResponseLecture::~TWRequestResponseLecture() = default;
