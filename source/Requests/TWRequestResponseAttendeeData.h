// The request object of given by the caller: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEATTENDEEDATA_H
#define SOURCE_TWREQUESTRESPONSEATTENDEEDATA_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseAttendeeData : public TWRequestResponse {
    Q_OBJECT

  public:
    explicit TWRequestResponseAttendeeData(TWRequestType_ type);
    ~TWRequestResponseAttendeeData() override;

    QString participant;
    int32_t value = 0;
};

#endif
