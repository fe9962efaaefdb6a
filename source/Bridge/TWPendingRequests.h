// What the bridge asked the client library for, kept until the out-event that
// answers it finds the entry by its key. Entries older than the pending age
// (500 s) are dropped from the front whenever a new one is added. Locks
// internally: the quit handling may use it from the main thread.
#ifndef SOURCE_TWPENDINGREQUESTS_H
#define SOURCE_TWPENDINGREQUESTS_H

#include <stdint.h>

#include <QMutex>
#include <QString>
#include <QVector>

#include <memory>

class TWPendingRequest {
  public:
    TWPendingRequest(uint32_t kind, uint32_t detail, uint32_t key, const QString &text, uint32_t requestId);

    uint32_t kind;
    uint32_t detail;
    uint32_t key;  // what Pop compares
    QString text;
    int64_t createdMs;  // on the bridge timing clock
    uint32_t requestId;
};

class TWPendingRequests {
  public:
    void Add(uint32_t kind, uint32_t detail, uint32_t key, const QString &text, uint32_t requestId);
    // The newest entry with this key, removed; null when none carries it.
    std::shared_ptr<TWPendingRequest> Pop(uint32_t key);
    // Without locking (bridge thread or mutex held).
    bool RemoveTopIfRequired();
    void RemoveOldRequests();
    void RemoveIndex(int index);
    int GetSize() const { return requests_.size(); }

  private:
    QMutex mutex_;
    QVector<std::shared_ptr<TWPendingRequest>> requests_;  // oldest first
};

#endif
