// The login history the login window offers: the entries of the last
// portal-history answer, behind a read-write lock that a reader may take
// again on its own thread (the window holds it around a series of reads).
#ifndef SOURCE_TWLOGININFOCACHE_H
#define SOURCE_TWLOGININFOCACHE_H

#include <QList>
#include <QObject>
#include <QReadWriteLock>

#include <memory>

#include "source/Login/LoginInfo.h"

class TWRequestResponsePortalHistory;

class TWLoginInfoCache : public QObject {
    Q_OBJECT

  public:
    explicit TWLoginInfoCache(TWRequestResponsePortalHistory *history, QObject *parent = nullptr);
    ~TWLoginInfoCache() override;

    // Replaces the entries by the history's (passwords empty).
    void ReadFromBackend(TWRequestResponsePortalHistory *history);
    // The entry at index, or null; valid while the list is not changed.
    const LoginInfo *GetLoginInfo(int index) const;
    int Count() const;
    // The first entry matching all three, letter case ignored; -1 when none.
    int Find(const QString &portal, const QString &userName, const QString &password) const;
    QReadWriteLock &Lock() const { return lock_; }

  private:
    mutable QReadWriteLock lock_{QReadWriteLock::Recursive};
    std::unique_ptr<QList<LoginInfo>> entries_;
};

#endif
