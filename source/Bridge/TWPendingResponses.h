// Out-event work handed from an out-event handler to the deferred UI actions:
// a first-in, first-out queue of (kind, value, private payload copy).
#ifndef SOURCE_TWPENDINGRESPONSES_H
#define SOURCE_TWPENDINGRESPONSES_H

#include <stdint.h>

#include <QByteArray>
#include <QMutex>
#include <QVector>

#include <memory>

#include "source/Bridge/TWPendingRequestsDefs.h"

class TWPendingResponse {
  public:
    TWPendingResponse(TWPendingRequestsDefs::RequestType_ kind, uint32_t value, const void *data, uint32_t length);
    virtual ~TWPendingResponse();

    TWPendingRequestsDefs::RequestType_ kind;
    uint32_t value;
    int64_t createdMs;
    QByteArray payload;  // empty (null) when the length was 0
};

class TWPendingResponses {
  public:
    void Add(uint32_t kind, uint32_t value, const void *data, uint32_t length);
    // The oldest entry, removed; null when the queue is empty.
    std::shared_ptr<TWPendingResponse> Pop();
    bool Find(uint32_t kind);
    int GetSize() const { return responses_.size(); }
    void RemoveIndex(int index);

  private:
    QMutex mutex_;
    QVector<std::shared_ptr<TWPendingResponse>> responses_;
};

#endif
