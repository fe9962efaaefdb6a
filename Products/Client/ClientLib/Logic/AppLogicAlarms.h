// The call's alarm slots (TalvoClientAlarmType_, 14): per slot an active
// flag and a level (1 or 2 where the raiser grades it). Raising an inactive
// slot sends out-events 2700 and 200300; clearing the last active one sends
// 2701 and 200301; all without payload. Request 102500 reads the slots, the
// end of a call clears them all.
//
// Threads: any (the statistics and event threads raise and clear, the user
// interface's thread reads). The slots change only under the logic's alarm
// mutex, which is never held while an out-event goes out.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICALARMS_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICALARMS_H

#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"

struct AppLogic_;

// The slot's log name; "" for a slot outside the table.
const char *AppAlarmName(KelUint32 alarm);
void RaiseAlarm(AppLogic_ *logic, KelUint32 alarm, KelUint32 level);
void ClearAlarm(AppLogic_ *logic, KelUint32 alarm);
KelBool AppLogicAlarmIsActive(AppLogic_ *logic, KelUint32 alarm);
KelUint32 AppLogicAlarmLevel(AppLogic_ *logic, KelUint32 alarm);
// Every slot inactive at once; 2701 and 200301 once when any was active.
void AppLogicClearAllAlarms(AppLogic_ *logic);
// The level of a downscaling alarm for a scale of up / down: 0 when up is 0
// or the picture is not made smaller, 1 when it keeps more than half its
// size, 2 from half size on.
KelUint32 AppAlarmDownscalingLevel(KelUint32 up, KelUint32 down);
// Request 102500: the 14 flags and the 14 levels, in slot order.
void AppLogicGetAlarms(AppLogic_ *logic, TalvoClientRequestAlarms_ *record);

#endif
