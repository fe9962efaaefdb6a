#include "Products/Client/ClientLib/Media/AppAlarms.h"

#include "Kel/Os/KelLog.h"

namespace {

const char *const kAlarmNames[TALVO_CLIENT_ALARM_COUNT] = {
    "High CPU usage",
    "Encode resolution downsampling due to insuffient TX bandwidth",
    "Encode FPS reduced due to insuffient TX bandwidth",
    "Encode resolution downsampling due to high CPU usage",
    "Encode FPS reduced due to high CPU usage",
    "Decode sources reduced due to insuffient RX bandwidth",
    "Decode sources reduced due to insuffient CPU capability",
    "Decode FPS reduced due to high CPU usage",
    "Decode resolution reduced due to high CPU usage",
    "Decode sources reduced due to high CPU usage",
    "GUI safe mode",
    "DC Powered",
    "Power saver plan",
    "Using proxy",
};

}  // namespace

const char *AppAlarmName(KelUint32 type) { return type < TALVO_CLIENT_ALARM_COUNT ? kAlarmNames[type] : ""; }

void RaiseAlarm(AppAlarms_ *alarms, KelUint32 type, KelUint32 level) {
    if (type >= TALVO_CLIENT_ALARM_COUNT) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(alarms->mutex);
        if (alarms->raised[type]) {
            return;
        }
        alarms->raised[type] = true;
        alarms->level[type] = level;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s alarm raised", kAlarmNames[type]);
    AppLogicSendOutEvent(alarms->logic, TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED, nullptr, 0);
    AppLogicSendOutEvent(alarms->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED, nullptr, 0);
}

void ClearAlarm(AppAlarms_ *alarms, KelUint32 type) {
    if (type >= TALVO_CLIENT_ALARM_COUNT) {
        return;
    }
    bool anyLeft = false;
    {
        std::lock_guard<std::mutex> lock(alarms->mutex);
        if (!alarms->raised[type]) {
            return;
        }
        alarms->raised[type] = false;
        alarms->level[type] = 0;
        for (const bool r : alarms->raised) {
            anyLeft = anyLeft || r;
        }
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s alarm cleared", kAlarmNames[type]);
    if (!anyLeft) {
        AppLogicSendOutEvent(alarms->logic, TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED, nullptr, 0);
        AppLogicSendOutEvent(alarms->logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED, nullptr, 0);
    }
}

KelBool AppAlarmIsRaised(AppAlarms_ *alarms, KelUint32 type) {
    std::lock_guard<std::mutex> lock(alarms->mutex);
    return type < TALVO_CLIENT_ALARM_COUNT && alarms->raised[type];
}

KelUint32 AppAlarmLevel(AppAlarms_ *alarms, KelUint32 type) {
    std::lock_guard<std::mutex> lock(alarms->mutex);
    return type < TALVO_CLIENT_ALARM_COUNT ? alarms->level[type] : 0;
}
