// One participant of a conference as the UI keeps it: names, identifiers,
// state flags, the private chat window open with it and the private messages
// that arrived while none was open. Copied by value into the model, the rows
// and the answers; each copy holds its own message list.
#ifndef SOURCE_TWATTENDEE_H
#define SOURCE_TWATTENDEE_H

#include <QList>
#include <QObject>
#include <QString>

#include "source/CallWindow/TWAttendeePrivateChatCacheData.h"

class TWPrivateChatWindow;

class TWAttendee : public QObject {
    Q_OBJECT

  public:
    explicit TWAttendee(QObject *parent = nullptr);
    // No Qt parent; the chat window pointer is shared, the message list is the
    // copy's own.
    TWAttendee(const TWAttendee &other);
    TWAttendee &operator=(const TWAttendee &other);
    // Leaves the chat window alone.
    ~TWAttendee() override;

    QString displayName;
    QString participantId;
    QString uri;
    bool canFecc = false;
    bool pinned = false;
    bool leftConference = false;
    // Not owned.
    TWPrivateChatWindow *privateChatWindow = nullptr;
    // Messages received while no chat window was open, oldest first.
    QList<TWAttendeePrivateChatCacheData> *privateChatCache;
    bool chatAllowed = true;
    bool lectureMode = false;
    bool guest = false;
};

#endif
