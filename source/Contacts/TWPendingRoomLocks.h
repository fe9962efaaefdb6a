// The room locks and unlocks the user asked for while the portal's directory
// may still show the old state: each record overrides the lock flag of the
// next three directory entries of its room (search results, room listings,
// contact lists) and then goes. One process-wide list, used on the bridge's
// thread only.
#ifndef SOURCE_TWPENDINGROOMLOCKS_H
#define SOURCE_TWPENDINGROOMLOCKS_H

#include <QString>

#include <vector>

class TWContact;

struct TWPendingRoomLocks {
    QString room;       // the room's entity identifier
    bool lock = false;  // true: locked
    int attempts = 3;   // directory entries it still overrides
};

// The process's list (bridge thread).
std::vector<TWPendingRoomLocks> &TWPendingRoomLocksList();
// A lock or unlock of the room: its record renewed (three entries, the new
// flag), or a new record appended.
void TWPendingRoomLocksRecord(std::vector<TWPendingRoomLocks> &locks, const QString &room, bool lock);
// A directory entry of a room with a record takes the record's flag; the
// record's attempts drop by one, and a record with none left is removed.
void TWPendingRoomLocksApply(std::vector<TWPendingRoomLocks> &locks, TWContact &contact);

#endif
