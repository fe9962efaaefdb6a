/*
 * Forwards the alarm calls to the logic's own functions; RaiseAlarm and ClearAlarm pick the
 * overload by argument type, so neither calls itself.
 */
#include "Products/Client/ClientLib/Media/AppAlarms.h"

void RaiseAlarm(AppAlarms_ *alarms, KelUint32 type, KelUint32 level) { RaiseAlarm(alarms->logic, type, level); }

void ClearAlarm(AppAlarms_ *alarms, KelUint32 type) { ClearAlarm(alarms->logic, type); }

KelBool AppAlarmIsRaised(AppAlarms_ *alarms, KelUint32 type) { return AppLogicAlarmIsActive(alarms->logic, type); }

KelUint32 AppAlarmLevel(AppAlarms_ *alarms, KelUint32 type) { return AppLogicAlarmLevel(alarms->logic, type); }
