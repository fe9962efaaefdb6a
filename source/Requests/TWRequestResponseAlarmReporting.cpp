/*
 * Tags a plain base request with the alarm reporting type and adds no fields.
 */
#include "source/Requests/TWRequestResponseAlarmReporting.h"

TWRequestResponseAlarmReporting::TWRequestResponseAlarmReporting()
    : TWRequestResponse(TW_REQUEST_TYPE_ALARM_REPORTING) {}

TWRequestResponseAlarmReporting::~TWRequestResponseAlarmReporting() = default;
