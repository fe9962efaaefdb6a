// The request object of TW_REQUEST_TYPE_ALARM_REPORTING: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEALARMREPORTING_H
#define SOURCE_TWREQUESTRESPONSEALARMREPORTING_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseAlarmReporting : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseAlarmReporting();
    ~TWRequestResponseAlarmReporting() override;
};

#endif
