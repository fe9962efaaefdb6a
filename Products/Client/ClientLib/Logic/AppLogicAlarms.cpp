#include "Products/Client/ClientLib/Logic/AppLogicAlarms.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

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

void SendCleared(AppLogic_ *logic) {
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_ALARMS_CLEARED, nullptr, 0);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED, nullptr, 0);
}

}  // namespace

const char *AppAlarmName(KelUint32 alarm) { return alarm < TALVO_CLIENT_ALARM_COUNT ? kAlarmNames[alarm] : ""; }

void RaiseAlarm(AppLogic_ *logic, KelUint32 alarm, KelUint32 level) {
    if (logic == nullptr || alarm >= TALVO_CLIENT_ALARM_COUNT) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(logic->alarmMutex);
        if (logic->alarmActive[alarm]) {
            return;
        }
        logic->alarmActive[alarm] = true;
        logic->alarmLevel[alarm] = level;
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s alarm raised", kAlarmNames[alarm]);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_OUT_EVENT_ALARMS_RAISED, nullptr, 0);
    AppLogicSendOutEvent(logic, TALVO_CLIENT_PRIVATE_OUT_EVENT_ALARMS_RAISED, nullptr, 0);
}

void ClearAlarm(AppLogic_ *logic, KelUint32 alarm) {
    if (logic == nullptr || alarm >= TALVO_CLIENT_ALARM_COUNT) {
        return;
    }
    bool anyLeft = false;
    {
        std::lock_guard<std::mutex> lock(logic->alarmMutex);
        if (!logic->alarmActive[alarm]) {
            return;
        }
        logic->alarmActive[alarm] = false;
        logic->alarmLevel[alarm] = 0;
        for (const bool active : logic->alarmActive) {
            anyLeft = anyLeft || active;
        }
    }
    KEL_LOG_WARNING(AppLogicCategory(), "%s alarm cleared", kAlarmNames[alarm]);
    if (!anyLeft) {
        SendCleared(logic);
    }
}

KelBool AppLogicAlarmIsActive(AppLogic_ *logic, KelUint32 alarm) {
    if (logic == nullptr || alarm >= TALVO_CLIENT_ALARM_COUNT) {
        return false;
    }
    std::lock_guard<std::mutex> lock(logic->alarmMutex);
    return logic->alarmActive[alarm];
}

KelUint32 AppLogicAlarmLevel(AppLogic_ *logic, KelUint32 alarm) {
    if (logic == nullptr || alarm >= TALVO_CLIENT_ALARM_COUNT) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(logic->alarmMutex);
    return logic->alarmLevel[alarm];
}

void AppLogicClearAllAlarms(AppLogic_ *logic) {
    bool anyActive = false;
    {
        std::lock_guard<std::mutex> lock(logic->alarmMutex);
        for (KelUint32 alarm = 0; alarm < TALVO_CLIENT_ALARM_COUNT; ++alarm) {
            anyActive = anyActive || logic->alarmActive[alarm];
            logic->alarmActive[alarm] = false;
            logic->alarmLevel[alarm] = 0;
        }
    }
    if (anyActive) {
        SendCleared(logic);
    }
}

KelUint32 AppAlarmDownscalingLevel(KelUint32 up, KelUint32 down) {
    if (up == 0) {
        return 0;
    }
    const KelUint64 ratio = KelUint64{down} * 100 / up;
    return ratio <= 100 ? 0 : ratio < 200 ? 1 : 2;
}

void AppLogicGetAlarms(AppLogic_ *logic, TalvoClientRequestAlarms_ *record) {
    TalvoClientRequestAlarms_ copy;
    memset(&copy, 0, sizeof copy);
    {
        std::lock_guard<std::mutex> lock(logic->alarmMutex);
        for (KelUint32 alarm = 0; alarm < TALVO_CLIENT_ALARM_COUNT; ++alarm) {
            copy.active[alarm] = logic->alarmActive[alarm];
            copy.levels[alarm] = logic->alarmLevel[alarm];
        }
    }
    memcpy(record, &copy, sizeof copy);
}
