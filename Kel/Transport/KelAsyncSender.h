// KelAsyncSender: lets any thread write to a non-blocking stream socket
// without ever blocking. A send only appends to a buffer (at most 10 MiB);
// the bytes go out from the socket engine's thread whenever the socket is
// writable, as much as it takes each time.
//
// The buffer is a chain of 64 KiB blocks: a send copies into the free end of
// the last block and new ones, and the engine's thread writes from the front
// without the mutex, so a sending thread never waits for the system call.
// Written blocks leave the front and are kept for reuse until the sender is
// freed (as a single buffer would keep its capacity); nothing is moved. The sender measures congestion
// (how long the socket stayed unwritable with data waiting), and closes
// either gracefully (after the buffer drains) or at once, reporting the end
// through one close callback, called exactly once, after the sender's mutex
// is released, on the thread that caused the close.
//
// While data waits the sender keeps two callbacks on the writable condition
// of its listener: send ready (the socket is writable) and, as a negative
// callback, send blocked (a cycle passed without it being writable).
#ifndef KEL_TRANSPORT_KELASYNCSENDER_H
#define KEL_TRANSPORT_KELASYNCSENDER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Transport/KelSocket.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Utils/KelTypes.h"

struct KelAsyncSender;

using KelAsyncSenderCloseCallback = void (*)(KelAsyncSender *sender, KelSocketStatus status);

enum KelAsyncSenderState : KelUint32 {
    KEL_ASYNCSENDER_STATE_OPEN = 0,
    KEL_ASYNCSENDER_STATE_CLOSING = 1,  // close requested; waiting for the buffer to drain
    KEL_ASYNCSENDER_STATE_CLOSED = 2,
};

// The most bytes a sender holds.
inline constexpr KelSizeT kelAsyncSenderMaxBufferSize = 10485760;

// One piece of the buffer: `size` bytes of storage follow the record; the
// bytes [begin, end) wait to be written.
struct KelAsyncSenderBlock {
    KelAsyncSenderBlock *next;
    KelSizeT begin;
    KelSizeT end;
    KelSizeT size;
};

struct KelAsyncSender {
    KelMutex mutex;                      // recursive; guards every member below
    KelAllocator *allocator;             // the blocks' storage
    KelAsyncSenderBlock *first;          // the oldest waiting bytes; null when none
    KelAsyncSenderBlock *last;           // where sends append
    KelAsyncSenderBlock *spare;          // written blocks kept for reuse, chained
    KelSizeT buffered;                   // bytes accepted and not yet written
    KelBool writing;                     // the engine's thread is in a write without the mutex
    KelAsyncSenderState state;
    KelSocketListener *listener;         // null until one is bound
    KelAsyncSenderCloseCallback closeCallback;  // may be null
    KelTime congestionStart;             // KEL_TIME_INFINITE: not congested
    void *userData;
};

// Null when the mutex or the buffer cannot be made.
KelAsyncSender *KelAsyncSenderConstruct(KelAsyncSender *sender, KelSocketListener *listener,
                                        KelAsyncSenderCloseCallback closeCallback, void *userData,
                                        KelAllocator *allocator);
// Closes at once (calling the close callback if still open), then frees.
void KelAsyncSenderDestruct(KelAsyncSender *sender);

// Binds the listener of the socket to write to; data already queued starts
// going out. False when the writable callbacks cannot be registered.
KelBool KelAsyncSenderSetSocketListener(KelAsyncSender *sender, KelSocketListener *listener);

// Queue bytes; false (nothing queued) when the sender is not open, the
// buffer would exceed 10 MiB, memory runs out, or the writable callbacks
// cannot be registered.
KelBool KelAsyncSenderSend(KelAsyncSender *sender, const void *data, KelSizeT length);
KelBool KelAsyncSenderSendMsg(KelAsyncSender *sender, const KelBufferDescriptor *buffers, KelSizeT count);

// Graceful close: at once when the buffer is empty, else once it drained.
void KelAsyncSenderClose(KelAsyncSender *sender);
// Immediate close: bytes still buffered are never written.
void KelAsyncSenderCloseNow(KelAsyncSender *sender);

inline void *KelAsyncSenderGetUserData(const KelAsyncSender *sender) { return sender->userData; }
// Bytes waiting (for tests and statistics).
KelSizeT KelAsyncSenderGetBufferedLength(KelAsyncSender *sender);

#endif
