/*
 * Holds one entry until a single-shot timer, started in the constructor, fires OnCompete. That
 * passes the entry and the number of waiting instances to the bridge, lowers the number and
 * schedules the object's deletion.
 */
#include "source/Bridge/TWDelayedResponse.h"

#include <QMutex>
#include <QMutexLocker>

#include "source/Bridge/TWPendingResponses.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"

namespace {
// Completions of every delayed response run one at a time, so that a count
// read by one is not lowered by another in between.
QMutex mutexPendingInstances;
}  // namespace

TWDelayedResponse::TWDelayedResponse(TWTalvoClientPlugIn *bridge, std::shared_ptr<TWPendingResponse> entry,
                                     unsigned delayMs, QObject *parent)
    : QObject(parent), bridge_(bridge), timer_(this) {
    {
        QWriteLocker lock(&entryLock_);
        entry_ = std::move(entry);
    }
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TWDelayedResponse::OnCompete);
    timer_.start(static_cast<int>(delayMs));
}

TWDelayedResponse::~TWDelayedResponse() = default;

void TWDelayedResponse::OnCompete() {
    // Held across the call into the bridge and not recursive, so DelayedOutEvent must not lead
    // back into OnCompete on this thread.
    QMutexLocker lock(&mutexPendingInstances);
    // The slot is public and can be called besides the timer; a second call must neither deliver
    // again nor lower the count twice.
    if (delivered_) {
        return;
    }
    delivered_ = true;
    TWTalvoClientPlugIn *bridge = nullptr;
    {
        QReadLocker bridgeLock(&bridgeLock_);
        bridge = bridge_;
    }
    std::shared_ptr<TWPendingResponse> entry;
    {
        QReadLocker entryLock(&entryLock_);
        entry = entry_;
    }
    if (bridge != nullptr) {
        // The count still includes this response here, so the last one waiting reports 1.
        bridge->DelayedOutEvent(entry, GetInstances());
    }
    DeleteInstances();
    // Deferred because the timer, a member of this object, may still be emitting the signal that
    // led here.
    deleteLater();
}
