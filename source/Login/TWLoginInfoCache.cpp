/*
 * Keeps the portal and user name of past sign-ins in a list guarded by a read-write lock. A
 * refresh puts a whole new list in place under the write lock, while lookups take the read lock
 * for the length of one call.
 */
#include "source/Login/TWLoginInfoCache.h"

#include "source/Requests/TWRequestResponsePortalHistory.h"

TWLoginInfoCache::TWLoginInfoCache(TWRequestResponsePortalHistory *history, QObject *parent)
    : QObject(parent), entries_(std::make_unique<QList<LoginInfo>>()) {
    // Null means an empty start; ReadFromBackend itself needs a real answer.
    if (history != nullptr) {
        ReadFromBackend(history);
    }
}

TWLoginInfoCache::~TWLoginInfoCache() {
    QWriteLocker lock(&lock_);
    entries_.reset();
}

void TWLoginInfoCache::ReadFromBackend(TWRequestResponsePortalHistory *history) {
    // A thread that holds the read lock must not call this: the lock cannot be raised from read to
    // write, and the call would block for good.
    QWriteLocker lock(&lock_);
    entries_ = std::make_unique<QList<LoginInfo>>();
    for (const QSharedPointer<LoginInfo> &info : history->history) {
        LoginInfo entry(info->portal, info->userName);
        // With empty passwords stored, Find matches an entry just when the caller's password is
        // empty too.
        entry.password = "";
        entries_->append(entry);
    }
}

const LoginInfo *TWLoginInfoCache::GetLoginInfo(int index) const {
    QReadLocker lock(&lock_);
    if (index < 0 || index >= entries_->size()) {
        return nullptr;
    }
    return &entries_->at(index);
}

int TWLoginInfoCache::Count() const {
    QReadLocker lock(&lock_);
    return entries_->size();
}

int TWLoginInfoCache::Find(const QString &portal, const QString &userName, const QString &password) const {
    QReadLocker lock(&lock_);
    for (int i = 0; i < entries_->size(); ++i) {
        const LoginInfo &entry = entries_->at(i);
        if (entry.userName.toLower() == userName.toLower() && entry.password.toLower() == password.toLower() &&
            entry.portal.toLower() == portal.toLower()) {
            return i;
        }
    }
    return -1;
}
