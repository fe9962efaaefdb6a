/*
 * Keeps at most one record per room in the list it is given: Record renews an existing one instead
 * of adding a second, so Apply can stop at the first match it uses up.
 */
#include "source/Contacts/TWPendingRoomLocks.h"

#include "source/Application/TWApplication.h"
#include "source/Contacts/TWContact.h"

std::vector<TWPendingRoomLocks> &TWPendingRoomLocksList() {
    static std::vector<TWPendingRoomLocks> locks;
    return locks;
}

void TWPendingRoomLocksRecord(std::vector<TWPendingRoomLocks> &locks, const QString &room, bool lock) {
    for (TWPendingRoomLocks &record : locks) {
        if (record.room == room) {
            record.attempts = 3;
            record.lock = lock;
            TW_LOG(TW_LOG_DEBUG, QString(" reset into pending locks %1").arg(room));
            return;
        }
    }
    locks.push_back({room, lock, 3});
    TW_LOG(TW_LOG_DEBUG, QString(" inserted into pending locks %1").arg(room));
}

void TWPendingRoomLocksApply(std::vector<TWPendingRoomLocks> &locks, TWContact &contact) {
    for (auto it = locks.begin(); it != locks.end(); ++it) {
        if (it->room != contact.entityId) {
            continue;
        }
        TW_LOG(TW_LOG_DEBUG, QString(" Room Id in the pendinglocks vecor: %1. roomlockStatus is %2")
                                 .arg(contact.entityId)
                                 .arg(it->lock ? 1 : 0));
        contact.roomLocked = it->lock;
        // The flag is set before the count drops, so the last entry is still overridden: attempts
        // go 3, 2, 1, 0 and the third entry removes the record. erase() invalidates the iterator,
        // hence the return right after it.
        if (--it->attempts <= 0) {
            TW_LOG(TW_LOG_DEBUG, QString(" REMOVING Room Id in the pendinglocks vecor: %1").arg(contact.entityId));
            locks.erase(it);
            return;
        }
    }
}
