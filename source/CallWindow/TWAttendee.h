// One participant of a conference as an attendee list gives it.
#ifndef SOURCE_TWATTENDEE_H
#define SOURCE_TWATTENDEE_H

#include <QString>

struct TWAttendee {
    QString uri;
    QString displayName;
};

#endif
