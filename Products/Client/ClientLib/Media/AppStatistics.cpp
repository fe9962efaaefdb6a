#include "Products/Client/ClientLib/Media/AppStatistics.h"

#include <string.h>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"

namespace {

constexpr KelTime kStatisticsPeriod = 1000000000;  // one pass a second

void ReadProcessorTimes(AppStatistics_ *stats, KelProcessorTimes *times) {
    if (stats->readProcessorTimes != nullptr) {
        stats->readProcessorTimes(times, stats->sourceData);
    } else {
        KelProcessorGetTimes(times);
    }
}

}  // namespace

AppStatistics_ *AppStatisticsConstruct(AppStatistics_ *stats, AppLogic_ *logic, AppAlarms_ *alarms) {
    if (stats == nullptr || logic == nullptr || alarms == nullptr) {
        return nullptr;
    }
    stats->logic = logic;
    stats->alarms = alarms;
    if (!stats->sleeperBuilt) {
        if (KelInterruptableSleeperConstruct(&stats->sleeper) == nullptr) {
            return nullptr;
        }
        stats->sleeperBuilt = true;
    }
    return stats;
}

void AppStatisticsDestruct(AppStatistics_ *stats) {
    if (stats == nullptr) {
        return;
    }
    AppStatisticsJoin(stats);
    if (stats->sleeperBuilt) {
        KelInterruptableSleeperDestruct(&stats->sleeper);
        stats->sleeperBuilt = false;
    }
}

KelBool AppStatisticsStart(AppStatistics_ *stats) {
    if (stats->running.load()) {
        return true;
    }
    if (stats->threadBuilt) {  // a run that ended: free its thread first
        KelThreadDestruct(&stats->thread);
        stats->threadBuilt = false;
    }
    const KelInt app = AppLogicCategory();
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&stats->thread, "AppLogicStatThread", priority, 0, StatisticsThreadEntry, stats) ==
        nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return false;
    }
    stats->running = true;
    if (!KelThreadStart(&stats->thread)) {
        stats->running = false;
        KelThreadDestruct(&stats->thread);
        KEL_LOG_ERROR(app, "%s", "KelThreadStart() returned error!");
        return false;
    }
    stats->threadBuilt = true;
    return true;
}

void AppStatisticsStop(AppStatistics_ *stats) {
    stats->running = false;
    if (stats->sleeperBuilt) {
        KelInterruptableSleeperWake(&stats->sleeper);
    }
}

void AppStatisticsJoin(AppStatistics_ *stats) {
    AppStatisticsStop(stats);
    if (stats->threadBuilt) {
        KelThreadDestruct(&stats->thread);
        stats->threadBuilt = false;
    }
}

KelUint32 AppStatisticsTakeCpuSample(AppStatistics_ *stats, KelUint32 usage) {
    AppCpuRollingAverage_ &c = stats->cpu;
    if (c.currentIndex >= kAppCpuHistory) {
        c.currentIndex = 0;
    }
    const KelUint32 i = c.currentIndex;
    c.totalUp = c.totalUp + usage - c.historyOfAverageCpu[i];
    c.historyOfAverageCpu[i] = usage;
    c.totalDown = c.totalDown + usage - c.historyOfAverageCpu[(i + kAppCpuHistory - kAppCpuRecent) % kAppCpuHistory];
    c.currentIndex = i + 1;
    KelUint32 average;
    if (!AppAlarmIsRaised(stats->alarms, TALVO_CLIENT_ALARM_HIGH_CPU)) {
        average = c.totalUp / kAppCpuHistory;
        if (average > CPU_UTIL_THRESHOLD) {
            RaiseAlarm(stats->alarms, TALVO_CLIENT_ALARM_HIGH_CPU, 2);
        }
    } else {
        average = c.totalDown / kAppCpuRecent;
        if (average <= CPU_UTIL_THRESHOLD) {
            memset(c.historyOfAverageCpu, 0, sizeof c.historyOfAverageCpu);
            c.totalUp = c.totalDown = 0;
            ClearAlarm(stats->alarms, TALVO_CLIENT_ALARM_HIGH_CPU);
        }
    }
    stats->averageCpuUsage = average;
    return average;
}

void AppStatisticsPass(AppStatistics_ *stats) {
    KelProcessorTimes now;
    ReadProcessorTimes(stats, &now);
    const KelUint32 usage = KelProcessorTimesCalcAvgUsage(&stats->previousTimes, &now);
    stats->previousTimes = now;
    stats->currentCpuUsage = usage;
    if (stats->logic != nullptr) {
        stats->logic->cpuUtilization = usage;
    }
    AppStatisticsTakeCpuSample(stats, usage);

    KelInt32 rtt = 0;
    if (stats->readMediaRtt != nullptr && stats->readMediaRtt(&rtt, stats->sourceData)) {
        if (static_cast<KelInt64>(rtt) >= static_cast<KelInt64>(stats->prevMediaRTT) + kAppRttSpike) {
            KEL_LOG_WARNING(AppLogicCategory(), "RTT measurements spike from %d ms to %d ms",
                            static_cast<int>(stats->prevMediaRTT), static_cast<int>(rtt));
        }
        stats->prevMediaRTT = rtt;
    }

    KelInt32 coupling = 0;
    if (stats->echoDetectionEnabled.load() && !stats->echoDetected.load() && stats->readEchoCoupling != nullptr &&
        stats->readEchoCoupling(&coupling, stats->sourceData)) {
        if (coupling < kAppEchoCouplingFloor) {
            stats->echoSeconds = 0;
        } else if (++stats->echoSeconds == kAppEchoSeconds) {
            stats->echoSeconds = 0;
            stats->echoDetected = true;
        }
    }
}

KelInt32 StatisticsThreadEntry(KelThread *, void *userData) {
    auto *stats = static_cast<AppStatistics_ *>(userData);
    stats->currentCpuUsage = 0;
    stats->averageCpuUsage = 0;
    // Fixed deadlines a second apart: the passes do not drift with their work.
    KelTime deadline = KelTimeGetCurrentMonotonicTime();
    ReadProcessorTimes(stats, &stats->previousTimes);
    while (stats->running.load()) {
        deadline += kStatisticsPeriod;
        if (stats->sleeperBuilt) {
            // A wake left over from the stop of an earlier run does not cut
            // the wait short: only one that finds the flag cleared does.
            while (stats->running.load() && KelInterruptableSleeperSleepUntil(&stats->sleeper, deadline)) {
            }
        } else {
            KelThreadSleepUntil(deadline);
        }
        if (!stats->running.load()) {
            break;
        }
        AppStatisticsPass(stats);
        stats->passes.fetch_add(1);
    }
    stats->running = false;
    return 0;
}
