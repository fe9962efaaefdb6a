#include "source/CallWindow/TWAttendee.h"

TWAttendee::TWAttendee(QObject * /*parent*/)
    : QObject(nullptr), privateChatCache(new QList<TWAttendeePrivateChatCacheData>()) {}

TWAttendee::TWAttendee(const TWAttendee &other)
    : QObject(nullptr),
      displayName(other.displayName),
      participantId(other.participantId),
      uri(other.uri),
      canFecc(other.canFecc),
      pinned(other.pinned),
      leftConference(other.leftConference),
      privateChatWindow(other.privateChatWindow),
      privateChatCache(new QList<TWAttendeePrivateChatCacheData>(*other.privateChatCache)),
      chatAllowed(other.chatAllowed),
      lectureMode(other.lectureMode),
      guest(other.guest) {}

TWAttendee &TWAttendee::operator=(const TWAttendee &other) {
    if (this == &other) {
        return *this;
    }
    displayName = other.displayName;
    participantId = other.participantId;
    uri = other.uri;
    canFecc = other.canFecc;
    pinned = other.pinned;
    leftConference = other.leftConference;
    privateChatWindow = other.privateChatWindow;
    *privateChatCache = *other.privateChatCache;
    chatAllowed = other.chatAllowed;
    lectureMode = other.lectureMode;
    guest = other.guest;
    return *this;
}

TWAttendee::~TWAttendee() { delete privateChatCache; }
