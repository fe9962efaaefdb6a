// The request object of TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSECONFERENCELAYOUT_H
#define SOURCE_TWREQUESTRESPONSECONFERENCELAYOUT_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseConferenceLayout : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseConferenceLayout();
    ~TWRequestResponseConferenceLayout() override;
};

#endif
