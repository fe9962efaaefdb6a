// The request object of TW_REQUEST_TYPE_GET_ATTENDEE_LIST: asks the bridge for
// the participants of the current conference (query mode 0) or of a room on
// the portal (any other mode) and carries the records back.
#ifndef SOURCE_TWREQUESTRESPONSEGETATTENDEESLIST_H
#define SOURCE_TWREQUESTRESPONSEGETATTENDEESLIST_H

#include <QString>

#include <vector>

#include "source/CallWindow/TWAttendee.h"
#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseGetAttendeesList : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseGetAttendeesList();
    ~TWRequestResponseGetAttendeesList() override;

    // Answered from the conference's own participant list.
    bool InCallQuery() const { return queryMode == 0; }

    // The participants, in the order the bridge produced them.
    std::vector<TWAttendee> attendees;
    // Portal queries: the room whose participants are asked for.
    QString entityId;
    // 0 in call; otherwise a portal query (the contacts window uses 1).
    int queryMode = 0;
    int expectedCount = 0;
    // In call: "scip:" followed by the local participant's identifier and ";".
    QString localUriPrefix;
    // Records received so far: the offset of a portal query's next page.
    int receivedCount = 0;
};

#endif
