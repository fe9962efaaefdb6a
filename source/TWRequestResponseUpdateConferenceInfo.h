// The request object of TW_REQUEST_TYPE_UPDATE_CONFERNCE_INFO: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEUPDATECONFERENCEINFO_H
#define SOURCE_TWREQUESTRESPONSEUPDATECONFERENCEINFO_H

#include <stdint.h>

#include "source/TWRequestResponse.h"

class TWRequestResponseUpdateConferenceInfo : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseUpdateConferenceInfo();
    ~TWRequestResponseUpdateConferenceInfo() override;
};

#endif
