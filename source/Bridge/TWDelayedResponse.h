// One piece of deferred out-event work handed back to the bridge after a
// fixed delay. Subclasses count how many of their kind are still waiting, so
// that the bridge can tell whether a newer one will follow.
#ifndef SOURCE_TWDELAYEDRESPONSE_H
#define SOURCE_TWDELAYEDRESPONSE_H

#include <QObject>
#include <QReadWriteLock>
#include <QTimer>

#include <memory>

class TWPendingResponse;
class TWTalvoClientPlugIn;

class TWDelayedResponse : public QObject {
    Q_OBJECT

  public:
    // Starts the delay at once; the object lives on the calling thread
    // (the bridge's) and deletes itself once it has delivered the entry.
    TWDelayedResponse(TWTalvoClientPlugIn *bridge, std::shared_ptr<TWPendingResponse> entry, unsigned delayMs,
                      QObject *parent);
    ~TWDelayedResponse() override;

    // How many of this subclass are waiting, this one included.
    virtual unsigned GetInstances() = 0;
    // One fewer waiting (after delivery, or when dropped undelivered).
    virtual void DeleteInstances() = 0;

    bool Delivered() const { return delivered_; }

  public slots:
    void OnCompete();

  private:
    mutable QReadWriteLock entryLock_;
    std::shared_ptr<TWPendingResponse> entry_;
    mutable QReadWriteLock bridgeLock_;
    TWTalvoClientPlugIn *bridge_;
    QTimer timer_;
    bool delivered_ = false;
};

#endif
