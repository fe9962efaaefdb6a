// The request object of TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT: the call's
// layout asked for or set. Sub-functions: 0 show the preferred participant
// large, 1 a grid, 3 nine participants, 4 read the layout; any other sets
// the participant limit given.
#ifndef SOURCE_TWREQUESTRESPONSECONFERENCELAYOUT_H
#define SOURCE_TWREQUESTRESPONSECONFERENCELAYOUT_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseConferenceLayout : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseConferenceLayout();
    // A new request (its own identifier and time) with the same three fields.
    TWRequestResponseConferenceLayout(const TWRequestResponseConferenceLayout &other);
    ~TWRequestResponseConferenceLayout() override;

    int32_t subFunction = 4;
    int32_t participantLimit = -1;
    bool displayPreferred = false;
};

#endif
