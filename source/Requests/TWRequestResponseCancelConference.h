// The request object of TW_REQUEST_TYPE_CANCEL_CONFERENCE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECANCELCONFERENCE_H
#define SOURCE_TWREQUESTRESPONSECANCELCONFERENCE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseCancelConference : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseCancelConference();
    ~TWRequestResponseCancelConference() override;
};

#endif
