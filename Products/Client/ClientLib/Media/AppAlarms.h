// The call's alarm table: one raised flag and one level per alarm type
// (TalvoClientAlarmType_). Raising a raised type and clearing a clear one do
// nothing; a raise sends out-events 2700 and 200300, and the clear of the
// last raised alarm out-events 2701 and 200301, all without payload.
//
// Threads: any (the statistics thread raises and clears, requests read);
// the table's lock is held only around a change, never while an out-event
// goes out.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPALARMS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPALARMS_H

#include <mutex>

#include "Products/Client/ClientLib/Logic/AppLogic.h"

struct AppAlarms_ {
    AppLogic_ *logic = nullptr;
    std::mutex mutex;
    bool raised[TALVO_CLIENT_ALARM_COUNT] = {};
    KelUint32 level[TALVO_CLIENT_ALARM_COUNT] = {};
};

// The type's log name; "" for a type outside the table.
const char *AppAlarmName(KelUint32 type);
void RaiseAlarm(AppAlarms_ *alarms, KelUint32 type, KelUint32 level);
void ClearAlarm(AppAlarms_ *alarms, KelUint32 type);
KelBool AppAlarmIsRaised(AppAlarms_ *alarms, KelUint32 type);
KelUint32 AppAlarmLevel(AppAlarms_ *alarms, KelUint32 type);

#endif
