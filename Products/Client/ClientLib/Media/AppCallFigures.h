// The figures of a joined call that the user interface's statistics window
// reads through private requests and that the statistics thread logs once a
// second: the media session's bandwidth and bit rates, the local video's
// frame rates and counters, the rate shaper's queues, and each remote
// participant's receive figures.
//
// Bit rates are in kilobits per second: the engine's bits per second
// divided by 1000 and rounded down, so a bandwidth the engine does not know
// yet (-1) reads as 4,294,967.
//
// Threads: request calls and the statistics thread, while the event thread
// changes the call; everything is read through the engine's and the
// framework's own locked accessors.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPCALLFIGURES_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPCALLFIGURES_H

#include "Products/Client/ClientLib/Api/TalvoClientRecords.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

struct AppFramework_;

// Media kinds of the bandwidth groups, in the record's order.
inline constexpr KelUint32 kAppBandwidthKinds[4] = {0, 1, 2, 5};

// One pass's figures for the statistics log lines.
struct AppCallFigures_ {
    KelUint32 encodeWidth;
    KelUint32 encodeHeight;
    TalvoClientPrivateRequestGetVideoFrameRateInfo_ frameRates;
    KelUint32 iFrames;
    KelUint32 firs;
    KelUint32 nacks;
    KelUint32 mediaRtt;  // ms
    TalvoClientPrivateRequestGetBandwidthInfo_ bandwidth;
    TalvoClientPrivateRequestGetRateShaperInfo_ rateShaper;
};

// Available send and receive bandwidth (the same in every group) and the
// send and receive bit rates of media kinds 0, 1, 2 and 5 (all of them).
void GetBandwidthInfo(AppFramework_ *block, TalvoClientPrivateRequestGetBandwidthInfo_ *info);
// Capture, encode and send frame rates of the camera's video; untouched
// while the capturer's video does not run.
void GetVideoFrameRateInfo(AppFramework_ *block, TalvoClientPrivateRequestGetVideoFrameRateInfo_ *info);
// Pictures sent whole; 0 while the capturer's video does not run.
KelUint32 GetNumIFrames(AppFramework_ *block);
// The local video source's full-intra requests and negative
// acknowledgements received, and its round trip in ms: the last video
// source that has a sender answers; 0 without one.
KelUint32 GetNumFirs(AppFramework_ *block, KelAllocator *allocator);
KelUint32 GetNumNacks(AppFramework_ *block, KelAllocator *allocator);
KelUint32 GetMediaRTT(AppFramework_ *block, KelAllocator *allocator);
// The video and application shapers' first and retransmission queues
// (their oldest packet's age at its one-second maximum, packets queued,
// packets dropped), figure by figure; a queue without a shaper gives zeros.
void GetRateShaperInfo(AppFramework_ *block, TalvoClientPrivateRequestGetRateShaperInfo_ *info);
// Everything above at once; false (out untouched) without a block and its
// call's local participant.
KelBool AppCallFiguresRead(AppFramework_ *block, KelAllocator *allocator, AppCallFigures_ *out);

// 1 when no remote participant is at index (statistics untouched);
// otherwise the record filled and 0.
KelUint32 GetParticipantStatisticAt(TalvoClientParticipantStatistics_ *statistics, AppLogic_ *logic,
                                    KelUint32 index, KelAllocator *allocator);

// Answers the private requests of the call's figures (300201-300211,
// 300706-300715). False for another request. *result: 0, or 2 for a buffer
// too short for the request's record (refused with a WARNING, untouched).
// Outside a joined call the buffer is left as it was, except for the
// per-participant figures 300706-300710, 300712 and 300713, which answer 0.
KelBool AppCallFiguresOnPrivateRequest(AppLogic_ *logic, const TalvoClientRequestPrivate_ *request,
                                       KelUint32 *result);

// Answers the public requests of the call's figures: 101602 (bandwidth),
// 101603 (encode resolution), 101604 (frame rates), 101605 (I-frames sent
// and the last sending local source's full-intra requests, negative
// acknowledgements and round trip in ms) and 101606 (rate shaper), from the
// same readings as their private twins. False for another request.
// *result: 2 for a record of another length (untouched), 1 outside a joined
// call, else 0; 101605 adds 8 when the capturer's video statistics are
// missing and 16 when no local source gave statistics.
KelBool AppCallFiguresOnGuiRequest(AppLogic_ *logic, KelUint32 request, void *data, KelUint32 length,
                                   KelUint32 *result);

#endif
