// The controller's two share lists (declared in TWController.h).
#include "source/Controller/TWController.h"
#include "source/linux/TWScreenAppShareManager.h"

QSharedPointer<TWScreenAppShareManager> TWController::GetLastShareManager() const {
    std::shared_lock lock(lastShareManagerLock_);
    return lastShareManager_;
}

void TWController::SetLastShareManager(const QSharedPointer<TWScreenAppShareManager> &manager) {
    // The old list is released after the lock: its destruction waits for no reader.
    QSharedPointer<TWScreenAppShareManager> old;
    std::unique_lock lock(lastShareManagerLock_);
    old = lastShareManager_;
    lastShareManager_ = manager;
}

QSharedPointer<TWScreenAppShareManager> TWController::GetLastActiveShareManager() const {
    std::shared_lock lock(shareManagerLock_);
    return lastActiveShareManager_;
}

void TWController::SetLastActiveShareManager(const QSharedPointer<TWScreenAppShareManager> &manager) {
    QSharedPointer<TWScreenAppShareManager> old;
    std::unique_lock lock(shareManagerLock_);
    old = lastActiveShareManager_;
    lastActiveShareManager_ = manager;
}
