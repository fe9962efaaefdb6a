/*
 * Samples the machine and the call once a second on a thread of its own and turns the readings
 * into alarms, flags, stored rates and log lines. Start takes a baseline of processor times
 * through the thread's entry, and each pass then measures the load since the previous one.
 * Processor load, downscaling, received pixels, round trip and echo are handled in every pass;
 * figures and participant rates only while the logic's statistics are enabled. An absent source
 * skips its own step. Stop clears the running flag and wakes the sleeper, while join also waits
 * for the thread.
 */
#include "Products/Client/ClientLib/Media/AppStatistics.h"

#include <string.h>

#include "Kel/AppFramework/KelAppCapturerVideoControl.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelTime.h"
#include "Products/Client/ClientLib/Logic/AppParticipantRates.h"

namespace {

constexpr KelTime kStatisticsPeriod = 1000000000;  // one pass a second

void ReadProcessorTimes(AppStatistics_ *stats, KelProcessorTimes *times) {
    if (stats->readProcessorTimes != nullptr) {
        stats->readProcessorTimes(times, stats->sourceData);
    } else {
        KelProcessorGetTimes(times);
    }
}

// A raised alarm is cleared before the mode is looked at, so steady bandwidth downscaling gives
// raise, clear, raise, each raise with the scale read in that pass. When the source has no answer,
// the alarm stays as it was.
void TakeDownscaling(AppStatistics_ *stats) {
    KelUint32 modes = 0, up = 1, down = 1;
    if (stats->readDownscaling == nullptr || !stats->readDownscaling(&modes, &up, &down, stats->sourceData)) {
        return;
    }
    constexpr KelUint32 kAlarm = TALVO_CLIENT_ALARM_ENCODE_RESOLUTION_TX_BANDWIDTH;
    if (AppAlarmIsRaised(stats->alarms, kAlarm)) {
        ClearAlarm(stats->alarms, kAlarm);
    } else if ((modes & kelAppCapturerDownsamplingBandwidth) != 0) {
        RaiseAlarm(stats->alarms, kAlarm, AppAlarmDownscalingLevel(up, down));
    }
}

// False when a participant's rates could not be stored.
bool TakeParticipantRates(AppStatistics_ *stats) {
    if (stats->participantCount == nullptr || stats->readParticipantBytes == nullptr) {
        return true;
    }
    const KelUint32 count = stats->participantCount(stats->sourceData);
    for (KelUint32 i = 0; i < count; ++i) {
        char uri[kAppParticipantRateUriSize + 1] = {};
        KelUint32 video = 0, audio = 0;
        // An index may have no participant to read; it is skipped and the remaining ones are still
        // taken.
        if (!stats->readParticipantBytes(i, uri, sizeof uri, &video, &audio, stats->sourceData)) {
            continue;
        }
        if (!AppParticipantRatesTake(&stats->logic->participantRates, uri, video, audio)) {
            KEL_LOG_ERROR(AppLogicCategory(), "Received rates of %s could not be stored", uri);
            return false;
        }
    }
    return true;
}

// The log formats use %d, which needs an int argument; a value above the int range would print as
// negative.
int Figure(KelUint32 value) { return static_cast<int>(value); }

}  // namespace

void AppStatisticsLogFigures(AppStatistics_ *stats, KelUint32 cpuUsage, const AppCallFigures_ *f) {
    static const char *const kVideoHeader = "Video CPU% Widt Heig Cap Enc Trx IFram FIRs  Nacks meRTT";
    static const char *const kBandwidthHeader =
        "Bandwidth ViTxAv AuTxAv ApTxAv ToTxAv  ViTxAc AuTxAc ApTxAc ToTxAc  ViRxAv AuRxAv ApRxAv ToRxAv  "
        "ViRxAc AuRxAc ApRxAc ToRxAc";
    static const char *const kShaperHeader =
        "Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR";
    const KelInt category = KelLogGetCategoryByName("AppStats");
    // Read once, because the flag is set only at the end and all three sections must agree.
    // Nothing here resets it, so a restarted thread does not write the INFO headers again.
    const bool first = !stats->headersWritten;
    if (first) {
        KEL_LOG_INFO(category, "%s", kVideoHeader);
        KEL_LOG_INFO(category, "%s", kBandwidthHeader);
        KEL_LOG_INFO(category, "%s", kShaperHeader);
    } else {
        KEL_LOG_DEBUG(category, "%s", kVideoHeader);
    }
    KEL_LOG_INFO(category, "Video %4d %4d %4d %3d %3d %3d %5d %5d %5d %5d", Figure(cpuUsage), Figure(f->encodeWidth),
                 Figure(f->encodeHeight), Figure(f->frameRates.capture), Figure(f->frameRates.encode),
                 Figure(f->frameRates.send), Figure(f->iFrames), Figure(f->firs), Figure(f->nacks),
                 Figure(f->mediaRtt));
    if (!first) {
        KEL_LOG_DEBUG(category, "%s", kBandwidthHeader);
    }
    // Groups 0 to 3 fill the Vi, Au, Ap and To columns, in four blocks: available send, send,
    // available receive, receive. The argument order must follow the header text.
    const TalvoClientPrivateBandwidthGroup_ *g = f->bandwidth.groups;
    KEL_LOG_INFO(category,
                 "Bandwidth %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d  %6d %6d %6d %6d",
                 Figure(g[0].availableSend), Figure(g[1].availableSend), Figure(g[2].availableSend),
                 Figure(g[3].availableSend), Figure(g[0].send), Figure(g[1].send), Figure(g[2].send),
                 Figure(g[3].send), Figure(g[0].availableReceive), Figure(g[1].availableReceive),
                 Figure(g[2].availableReceive), Figure(g[3].availableReceive), Figure(g[0].receive),
                 Figure(g[1].receive), Figure(g[2].receive), Figure(g[3].receive));
    if (!first) {
        KEL_LOG_DEBUG(category, "%s", kShaperHeader);
    }
    // Queues 0 and 1 are the video's first and retransmission queues, 2 and
    // 3 the application's.
    const TalvoClientPrivateRequestGetRateShaperInfo_ &r = f->rateShaper;
    KEL_LOG_DEBUG(category, "Rateshape %4d %4d %4d %4d %4d %4d  %4d %4d %4d %4d %4d %4d", Figure(r.figure1[0]),
                  Figure(r.figure2[0]), Figure(r.unused[0]), Figure(r.figure3[0]), Figure(r.figure1[1]),
                  Figure(r.figure2[1]), Figure(r.figure1[2]), Figure(r.figure2[2]), Figure(r.unused[2]),
                  Figure(r.figure3[2]), Figure(r.figure1[3]), Figure(r.figure2[3]));
    stats->headersWritten = true;
}

AppStatistics_ *AppStatisticsConstruct(AppStatistics_ *stats, AppLogic_ *logic, AppAlarms_ *alarms) {
    if (stats == nullptr || logic == nullptr || alarms == nullptr) {
        return nullptr;
    }
    stats->logic = logic;
    stats->alarms = alarms;
    // A repeated construction keeps the existing sleeper and replaces only the two pointers.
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
    // The thread waits on the sleeper, so it has to be gone before the sleeper is destroyed.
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
    // Destroying the old thread waits for it, which matters after a stop without a join: its last
    // act is to clear the running flag, and that must not hit the flag set for the new run.
    if (stats->threadBuilt) {  // a run that ended: free its thread first
        KelThreadDestruct(&stats->thread);
        stats->threadBuilt = false;
    }
    AppParticipantRatesClear(&stats->logic->participantRates);
    const KelInt app = AppLogicCategory();
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (KelThreadConstruct(&stats->thread, "AppLogicStatThread", priority, 0, StatisticsThreadEntry, stats) ==
        nullptr) {
        KEL_LOG_ERROR(app, "%s", "KelThreadConstruct() returned error!");
        return false;
    }
    // Set before the thread starts, since the loop's first test of a cleared flag would end it at
    // once.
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
    // Cleared before the wake, so that the woken thread finds the stop and does not go back to
    // waiting.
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

// Unfilled slots count as zero, so a fresh history reacts late: at a constant 100 the 27th sample
// averages exactly 90 and the 28th, 2800 / 30 = 93, raises the alarm. Divisions round down, so a
// total of 2729 still counts as 90.
KelUint32 AppStatisticsTakeCpuSample(AppStatistics_ *stats, KelUint32 usage) {
    AppCpuRollingAverage_ &c = stats->cpu;
    if (c.currentIndex >= kAppCpuHistory) {
        c.currentIndex = 0;
    }
    const KelUint32 i = c.currentIndex;
    // The slot's old value leaves the sum before it is overwritten. It is part of that sum, so the
    // unsigned result does not go below zero.
    c.totalUp = c.totalUp + usage - c.historyOfAverageCpu[i];
    c.historyOfAverageCpu[i] = usage;
    // Drops the sample that just left the five-second window: at i = 2 the window is slots 28, 29,
    // 0, 1 and 2, and slot 27 goes. Adding the ring size first keeps the unsigned index from
    // wrapping.
    c.totalDown = c.totalDown + usage - c.historyOfAverageCpu[(i + kAppCpuHistory - kAppCpuRecent) % kAppCpuHistory];
    c.currentIndex = i + 1;
    KelUint32 average;
    if (!AppAlarmIsRaised(stats->alarms, TALVO_CLIENT_ALARM_HIGH_CPU)) {
        average = c.totalUp / kAppCpuHistory;
        if (average > CPU_UTIL_THRESHOLD) {
            RaiseAlarm(stats->alarms, TALVO_CLIENT_ALARM_HIGH_CPU, 2);
        }
    } else {
        // After steady 100, a drop to 60 gives 460 / 5 = 92 and then 420 / 5 = 84, so the alarm
        // clears on the second sample.
        average = c.totalDown / kAppCpuRecent;
        if (average <= CPU_UTIL_THRESHOLD) {
            // The ring and both sums are zeroed together, as later samples subtract ring values
            // from them. The index may stay, since all slots are now equal.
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
    TakeDownscaling(stats);
    // A single 1920 x 1080 picture gives 2073600 / 921600 = 2.25.
    if (stats->readReceivedPixels != nullptr) {
        stats->receivedVideoLoad =
            static_cast<float>(static_cast<double>(stats->readReceivedPixels(stats->sourceData)) / kAppVideoLoadPixels);
    }

    KelInt32 rtt = 0;
    if (stats->readMediaRtt != nullptr && stats->readMediaRtt(&rtt, stats->sourceData)) {
        // Compared with the previous reading only: 100 to 150 warns, while a climb of 49 a second
        // does not. The initial 10000 keeps an ordinary first reading from counting as a spike,
        // and the 64-bit sum cannot overflow.
        if (static_cast<KelInt64>(rtt) >= static_cast<KelInt64>(stats->prevMediaRTT) + kAppRttSpike) {
            KEL_LOG_WARNING(AppLogicCategory(), "RTT measurements spike from %d ms to %d ms",
                            static_cast<int>(stats->prevMediaRTT), static_cast<int>(rtt));
        }
        stats->prevMediaRTT = rtt;
    }

    KelInt32 coupling = 0;
    // Once echo is detected the source is not asked again until the flag is cleared elsewhere. A
    // reading of -5 or more counts a second and a lower one starts over, but a failed read leaves
    // the count unchanged.
    if (stats->echoDetectionEnabled.load() && !stats->echoDetected.load() && stats->readEchoCoupling != nullptr &&
        stats->readEchoCoupling(&coupling, stats->sourceData)) {
        if (coupling < kAppEchoCouplingFloor) {
            stats->echoSeconds = 0;
        } else if (++stats->echoSeconds == kAppEchoSeconds) {
            stats->echoSeconds = 0;
            stats->echoDetected = true;
        }
    }

    // Also shields the steps below from a null logic, which the participant rates are stored
    // through.
    if (stats->logic == nullptr || !stats->logic->statisticsEnabled.load()) {
        return;
    }
    AppCallFigures_ figures;
    if (stats->readCallFigures != nullptr && stats->readCallFigures(&figures, stats->sourceData)) {
        AppStatisticsLogFigures(stats, usage, &figures);
    }
    if (!TakeParticipantRates(stats)) {
        // A rate that cannot be stored ends the whole thread after this pass, alarms included; its
        // thread object stays until the next start or join.
        stats->running = false;
    }
}

KelInt32 StatisticsThreadEntry(KelThread *, void *userData) {
    auto *stats = static_cast<AppStatistics_ *>(userData);
    stats->currentCpuUsage = 0;
    stats->averageCpuUsage = 0;
    // Fixed deadlines a second apart: the passes do not drift with their work.
    KelTime deadline = KelTimeGetCurrentMonotonicTime();
    // The baseline for the first pass, so that its load covers the first second of this run.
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
        // Looked at again after the wait, so a stop during it ends the thread without another pass
        // over the call's sources.
        if (!stats->running.load()) {
            break;
        }
        AppStatisticsPass(stats);
        stats->passes.fetch_add(1);
    }
    stats->running = false;
    return 0;
}
