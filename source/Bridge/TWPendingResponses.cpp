/*
 * Queues work for later: Add appends a stamped entry with its own copy of the payload, and Pop
 * hands the entries out in the order they were added.
 */
#include "source/Bridge/TWPendingResponses.h"

#include "source/Bridge/TWBridgeTiming.h"

TWPendingResponse::TWPendingResponse(TWPendingRequestsDefs::RequestType_ kind_, uint32_t value_, const void *data,
                                     uint32_t length)
    : kind(kind_), value(value_), createdMs(TWBridgeTimingGet().NowMs()) {
    if (data != nullptr && length > 0) {
        // Copies the bytes, so the caller's buffer may go away once Add returns.
        payload = QByteArray(static_cast<const char *>(data), static_cast<int>(length));
    }
}

TWPendingResponse::~TWPendingResponse() = default;

void TWPendingResponses::Add(uint32_t kind, uint32_t value, const void *data, uint32_t length) {
    auto entry = std::make_shared<TWPendingResponse>(static_cast<TWPendingRequestsDefs::RequestType_>(kind), value,
                                                     data, length);
    // Locked only after the entry is built, so the payload copy does not hold up other threads.
    QMutexLocker lock(&mutex_);
    responses_.append(std::move(entry));
}

std::shared_ptr<TWPendingResponse> TWPendingResponses::Pop() {
    QMutexLocker lock(&mutex_);
    if (responses_.isEmpty()) {
        return nullptr;
    }
    std::shared_ptr<TWPendingResponse> entry = responses_.front();
    responses_.removeFirst();
    return entry;
}

bool TWPendingResponses::Find(uint32_t kind) {
    QMutexLocker lock(&mutex_);
    for (const auto &entry : responses_) {
        if (entry->kind == kind) {
            // Only a snapshot: another thread may pop the entry right after the return.
            return true;
        }
    }
    return false;
}

void TWPendingResponses::RemoveIndex(int index) {
    // Takes no lock itself; the caller must keep Add and Pop out meanwhile.
    if (index >= 0 && index < responses_.size()) {
        responses_.remove(index);
    }
}
