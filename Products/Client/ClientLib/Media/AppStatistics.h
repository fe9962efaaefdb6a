// The call statistics thread ("AppLogicStatThread"): once a second it reads
// the processor times and drives the CPU alarm from their rolling average,
// watches the media round-trip time for spikes and detects acoustic echo
// from the echo suppressor's coupling estimate.
//
// CPU alarm: raised (level 2) when the average of the last 30 seconds is
// above 90 %; once raised it clears when the last 5 seconds average 90 % or
// less, and the 30-second history starts again from zeros.
//
// Encoder-downscaling alarm: while the capturer scales its pictures down
// for the send bandwidth, the alarm is raised and cleared on alternate
// seconds, each raise at the level of the current scale (1 below half
// size, 2 from half size on), so that the user interface sees the level
// follow; without that downscaling it is cleared.
//
// Received rates: while the logic's statistics are enabled, each remote
// participant's received video and audio bytes go to the logic's rates
// (AppParticipantRates_) every pass; the rates start empty with each run.
//
// Statistics lines: while the logic's statistics are enabled and a call has
// its local participant, each pass writes the call's figures to the
// "AppStats" log: a video line (processor load, encode size, frame rates,
// I-frames, FIRs, NACKs, round trip) and a bandwidth line at INFO, a rate
// shaper line at DEBUG. Their three header lines come at INFO before the
// first lines of the process, then at DEBUG before each line.
//
// What it reads of the machine and the call comes through the sources below
// (processor times from /proc/stat by default; the call's round-trip time
// and echo coupling from the call's media, absent until set), so that tests
// drive it on the core's test clock: the passes run at fixed deadlines one
// second apart from the start.
//
// Threads: the statistics thread alone writes the record's figures; they are
// read by requests without a lock (single words). Stop clears the running
// flag and wakes the thread, which ends at once; AppStatisticsJoin also
// waits for it (then nothing reads the call's media any more).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSTATISTICS_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSTATISTICS_H

#include <atomic>

#include "Kel/Os/KelInterruptableSleeper.h"
#include "Kel/Os/KelProcessor.h"
#include "Kel/Os/KelThread.h"
#include "Products/Client/ClientLib/Media/AppAlarms.h"
#include "Products/Client/ClientLib/Media/AppCallFigures.h"

inline constexpr KelUint32 kAppCpuHistory = 30;
inline constexpr KelUint32 kAppCpuRecent = 5;
inline constexpr KelUint32 CPU_UTIL_THRESHOLD = 90;
inline constexpr KelInt32 kAppRttSpike = 50;           // ms above the previous reading
inline constexpr KelInt32 kAppEchoCouplingFloor = -5;  // coupling below it is no echo
inline constexpr KelUint32 kAppEchoSeconds = 3;
inline constexpr KelUint64 kAppVideoLoadPixels = 1280 * 720;

// The rolling CPU averages: a ring of 30 one-second samples, the running
// sum of all of them and of the last 5.
struct AppCpuRollingAverage_ {
    KelUint32 historyOfAverageCpu[kAppCpuHistory] = {};
    KelUint32 currentIndex = 0;
    KelUint32 totalUp = 0;
    KelUint32 totalDown = 0;
};

struct AppStatistics_ {
    AppLogic_ *logic = nullptr;
    AppAlarms_ *alarms = nullptr;
    std::atomic<bool> running{false};
    KelThread thread{};
    KelBool threadBuilt = false;
    KelInterruptableSleeper sleeper{};  // the wait between passes, cut short by a stop
    KelBool sleeperBuilt = false;
    KelProcessorTimes previousTimes{};
    std::atomic<KelUint32> currentCpuUsage{0};
    std::atomic<KelUint32> averageCpuUsage{0};
    AppCpuRollingAverage_ cpu{};
    KelInt32 prevMediaRTT = 10000;
    std::atomic<bool> echoDetectionEnabled{false};
    std::atomic<bool> echoDetected{false};
    // Cleared by the logic when the watched pair changes.
    std::atomic<KelUint32> echoSeconds{0};
    std::atomic<KelUint32> passes{0};  // seconds sampled since the start
    // The received video in 1280 x 720 pictures (private request 300702).
    std::atomic<float> receivedVideoLoad{0.0f};
    // The statistics lines' headers have been written once at INFO.
    KelBool headersWritten = false;
    // Sources (null: absent).
    void (*readProcessorTimes)(KelProcessorTimes *times, void *userData) = nullptr;
    // The media round-trip time in ms; false without a call.
    KelBool (*readMediaRtt)(KelInt32 *ms, void *userData) = nullptr;
    // The echo suppressor's coupling estimate; false without a microphone.
    KelBool (*readEchoCoupling)(KelInt32 *coupling, void *userData) = nullptr;
    // The capturer's downsampling modes and the scale its bandwidth asks
    // for (up / down); false without a framework block.
    KelBool (*readDownscaling)(KelUint32 *modes, KelUint32 *up, KelUint32 *down, void *userData) = nullptr;
    // The call's remote participants, and one's address (cut to size) with
    // the video and audio bytes received from it; false for an index
    // without one.
    KelUint32 (*participantCount)(void *userData) = nullptr;
    KelBool (*readParticipantBytes)(KelUint32 index, char *uri, KelSizeT size, KelUint32 *videoBytes,
                                    KelUint32 *audioBytes, void *userData) = nullptr;
    // The pixels of the call's received video: the sum of each remote
    // participant's picture width x height.
    KelUint64 (*readReceivedPixels)(void *userData) = nullptr;
    // The call's figures for the statistics lines; false without a call's
    // local participant.
    KelBool (*readCallFigures)(AppCallFigures_ *figures, void *userData) = nullptr;
    void *sourceData = nullptr;
};

// The processor load of the last pass also becomes the logic's
// cpuUtilization (private request 300212).
AppStatistics_ *AppStatisticsConstruct(AppStatistics_ *stats, AppLogic_ *logic, AppAlarms_ *alarms);
// Stops and waits for the thread.
void AppStatisticsDestruct(AppStatistics_ *stats);
KelBool AppStatisticsStart(AppStatistics_ *stats);
void AppStatisticsStop(AppStatistics_ *stats);
// Stops the thread and waits until it has ended.
void AppStatisticsJoin(AppStatistics_ *stats);

// One second's work on a processor load (percent): the averages and the CPU
// alarm. Returns the average the alarm was judged on.
KelUint32 AppStatisticsTakeCpuSample(AppStatistics_ *stats, KelUint32 usage);
// One pass of the loop (everything but the wait).
void AppStatisticsPass(AppStatistics_ *stats);
// The statistics lines of one pass's figures at the given processor load.
void AppStatisticsLogFigures(AppStatistics_ *stats, KelUint32 cpuUsage, const AppCallFigures_ *figures);
KelInt32 StatisticsThreadEntry(KelThread *thread, void *userData);

#endif
