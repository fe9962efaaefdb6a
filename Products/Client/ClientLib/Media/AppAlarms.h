// The media services' hold on the call's alarm slots, which the logic keeps
// (Logic/AppLogicAlarms.h: request 102500 reads them, the end of a call
// clears them): raising and clearing go to the logic's slots.
//
// Threads: any (the statistics thread raises and clears, requests read).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPALARMS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPALARMS_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"

struct AppAlarms_ {
    AppLogic_ *logic = nullptr;
};

void RaiseAlarm(AppAlarms_ *alarms, KelUint32 type, KelUint32 level);
void ClearAlarm(AppAlarms_ *alarms, KelUint32 type);
KelBool AppAlarmIsRaised(AppAlarms_ *alarms, KelUint32 type);
KelUint32 AppAlarmLevel(AppAlarms_ *alarms, KelUint32 type);

#endif
