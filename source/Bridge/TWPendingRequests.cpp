/*
 * Keeps the list that pairs an answer with the request behind it: Add stamps and appends an entry,
 * Pop takes one out by key, and both hold mutex_, so an entry is handed out at most once.
 */
#include "source/Bridge/TWPendingRequests.h"

#include "source/Bridge/TWBridgeTiming.h"

TWPendingRequest::TWPendingRequest(uint32_t kind_, uint32_t detail_, uint32_t key_, const QString &text_,
                                   uint32_t requestId_)
    : kind(kind_), detail(detail_), key(key_), text(text_), createdMs(TWBridgeTimingGet().NowMs()),
      requestId(requestId_) {}

void TWPendingRequests::Add(uint32_t kind, uint32_t detail, uint32_t key, const QString &text, uint32_t requestId) {
    auto entry = std::make_shared<TWPendingRequest>(kind, detail, key, text, requestId);
    QMutexLocker lock(&mutex_);
    // The mutex is already held and does not nest, so the removal helpers must not lock.
    RemoveOldRequests();
    requests_.append(std::move(entry));
}

std::shared_ptr<TWPendingRequest> TWPendingRequests::Pop(uint32_t key) {
    QMutexLocker lock(&mutex_);
    int found = -1;
    for (int i = 0; i < requests_.size(); ++i) {
        if (requests_[i]->key == key) {
            // Keys 7, 9, 7 end with found = 2; the older 7 stays for a later Pop.
            found = i;  // the newest match wins
        }
    }
    if (found < 0) {
        return nullptr;
    }
    std::shared_ptr<TWPendingRequest> entry = requests_[found];
    requests_.remove(found);
    return entry;
}

bool TWPendingRequests::RemoveTopIfRequired() {
    if (requests_.isEmpty()) {
        return false;
    }
    const TWBridgeTiming &timing = TWBridgeTimingGet();
    // An entry exactly at the limit stays; one millisecond more drops it.
    if (timing.NowMs() - requests_.front()->createdMs > timing.pendingMaxAgeMs) {
        requests_.removeFirst();
        return true;
    }
    return false;
}

void TWPendingRequests::RemoveOldRequests() {
    // Stops at the first entry young enough, which relies on the oldest-first order.
    while (RemoveTopIfRequired()) {
    }
}

void TWPendingRequests::RemoveIndex(int index) {
    if (index >= 0 && index < requests_.size()) {
        requests_.remove(index);
    }
}
