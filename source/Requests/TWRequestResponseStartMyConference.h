// The request object of TW_REQUEST_TYPE_START_MY_CONFERENCE: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSESTARTMYCONFERENCE_H
#define SOURCE_TWREQUESTRESPONSESTARTMYCONFERENCE_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseStartMyConference : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseStartMyConference();
    ~TWRequestResponseStartMyConference() override;
};

#endif
