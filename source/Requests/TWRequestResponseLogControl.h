// The request object of TW_REQUEST_TYPE_LOG_CONTROL: sets the log filter or
// opens the log settings.
#ifndef SOURCE_TWREQUESTRESPONSELOGCONTROL_H
#define SOURCE_TWREQUESTRESPONSELOGCONTROL_H

#include <stdint.h>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseLogControl : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseLogControl();
    ~TWRequestResponseLogControl() override;

    // 0 set the log filter, 1 open the log settings.
    int32_t operation = 0;
    QString filter;
};

#endif
