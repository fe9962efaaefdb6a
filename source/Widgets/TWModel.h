// The base of the UI's list models: a lock (not recursive) that a model's
// fillers and readers bracket their work with, and the two operations every
// list needs.
#ifndef SOURCE_TWMODEL_H
#define SOURCE_TWMODEL_H

#include <QObject>

#include <mutex>

class TWModel : public QObject {
    Q_OBJECT

  public:
    TWModel() : QObject(nullptr) {}

    virtual int size() = 0;
    virtual void clear() = 0;

    // Waits while another holder has the lock; a holder must not lock again.
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

#endif
