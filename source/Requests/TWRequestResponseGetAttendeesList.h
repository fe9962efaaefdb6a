// The request object of TW_REQUEST_TYPE_GET_ATTENDEE_LIST: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEGETATTENDEESLIST_H
#define SOURCE_TWREQUESTRESPONSEGETATTENDEESLIST_H

#include <stdint.h>

#include <QList>
#include <QString>

#include "source/CallWindow/TWAttendee.h"
#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseGetAttendeesList : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetAttendeesList();
    ~TWRequestResponseGetAttendeesList() override;

    // The participants, in the list's order.
    QList<TWAttendee> attendees;
    // How the signed-in user's own URI begins.
    QString myUriPrefix;
    // Asked by the contacts window (else by the call window).
    bool favoritesWindow = false;
};

#endif
