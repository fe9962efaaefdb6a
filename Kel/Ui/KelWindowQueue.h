// A video window's picture queue and the pacing rules its render thread
// follows: the buffer limit without a render delay, the hard capacity of 16,
// the lip-sync render delay, the discarding done by a lowered delay or a
// clear, and the smoothness delay between drawings. Pure rules over explicit
// times: the window holds its queue lock around every call, and its render
// thread does the waiting and sleeping the results ask for.
#ifndef KEL_UI_KELWINDOWQUEUE_H
#define KEL_UI_KELWINDOWQUEUE_H

#include "Kel/Ui/KelWindowImage.h"
#include "Kel/Utils/KelDeque.h"

using KelDeque_KelWindowImage = KelDeque<KelWindowImage>;

inline constexpr KelUint32 kelWindowQueueCapacity = 16;
inline constexpr KelUint32 kelWindowQueueDefaultBufferLimit = 3;

struct KelWindowQueue {
    KelDeque_KelWindowImage images;  // oldest first
    KelUint32 bufferLimit;           // the limit while there is no render delay
    KelUint32 renderDelayMs;         // 0: no lip-sync delay
};

enum KelWindowQueuePushResult : KelInt {
    KEL_WINDOW_QUEUE_QUEUED = 0,
    KEL_WINDOW_QUEUE_OVER_BUFFER_LIMIT = 1,  // no delay and the buffer limit reached: the newest is refused
    KEL_WINDOW_QUEUE_FULL = 2,               // 16 waiting, whatever the limit
    KEL_WINDOW_QUEUE_NO_MEMORY = 3,
};

enum KelWindowQueueStep : KelInt {
    KEL_WINDOW_QUEUE_EMPTY = 0,       // nothing to do for this wake-up
    KEL_WINDOW_QUEUE_DISCARDED = 1,   // *out was removed without drawing (dropped, or over the buffer limit)
    KEL_WINDOW_QUEUE_WAIT = 2,        // the head waits out the render delay: wake again shortly
    KEL_WINDOW_QUEUE_TAKEN = 3,       // *out is the picture to draw now
    KEL_WINDOW_QUEUE_TAKEN_NEAR_LIMIT = 4,  // as TAKEN, early: the queue nears its capacity under a delay
};

// Wait this long before asking again after KEL_WINDOW_QUEUE_WAIT.
inline constexpr KelTime kelWindowQueueDelayPoll = 5000000;

KelWindowQueue *KelWindowQueueConstruct(KelWindowQueue *q, KelAllocator *allocator);
void KelWindowQueueDestruct(KelWindowQueue *q);
inline KelSizeT KelWindowQueueSize(const KelWindowQueue *q) { return KelDequeSize(&q->images); }

// Appends a copy of the picture (its planes shared) unless a limit refuses it.
KelWindowQueuePushResult KelWindowQueuePush(KelWindowQueue *q, const KelWindowImage *image);

// Marks every waiting picture dropped and appends empty (the picture that
// shows only background and labels). False when it cannot be appended.
KelBool KelWindowQueueClear(KelWindowQueue *q, const KelWindowImage *empty);

// Stores the delay and marks dropped every picture, from the oldest, more
// than the delay older than the newest; returns how many it marked.
KelUint32 KelWindowQueueSetRenderDelay(KelWindowQueue *q, KelUint32 delayMs);

// One wake-up of the render thread: removes at most one picture into *out
// (constructed by the call for DISCARDED, TAKEN and TAKEN_NEAR_LIMIT; the
// caller destroys it). A discarded synchronous picture must still complete.
KelWindowQueueStep KelWindowQueueNext(KelWindowQueue *q, KelWindowImage *out);

// How long to sleep before drawing a picture so that bursts play at their
// own pace: the picture step less the clock step, less 5 ms, when the
// picture is more than 10 ms ahead and both steps are below a second; else 0.
KelTime KelWindowQueueSmoothnessDelay(KelTime pictureTime, KelTime previousPictureTime, KelTime now,
                                      KelTime previousDrawTime);

#endif
