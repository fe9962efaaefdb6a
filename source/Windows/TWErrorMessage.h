// The sentence that tells the user why joining a room failed, from the
// reason the bridge stores in the join's answer; empty for no failure and
// for a reason it does not know. Keeps no state.
#ifndef SOURCE_TWERRORMESSAGE_H
#define SOURCE_TWERRORMESSAGE_H

#include <QSharedPointer>
#include <QString>

#include "source/Requests/TWRequestResponseCallJoinInvite.h"

class TWErrorMessage {
  public:
    TWErrorMessage() = default;

    static QSharedPointer<QString> CallJoinInviteErrorString(TWJoinFailureReeason_ reason);
};

#endif
