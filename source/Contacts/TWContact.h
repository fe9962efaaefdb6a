// One entry of the portal's directory as the contact windows show it: a
// member, a room, a legacy endpoint, a typed address or a row a list adds
// for itself. A plain value, copied around; its entityId is its identity.
// This form holds the data; the status texts, the sort key and the
// predicates come with the contacts model.
#ifndef SOURCE_TWCONTACT_H
#define SOURCE_TWCONTACT_H

#include <QString>

class TWContact {
  public:
    TWContact() = default;
    TWContact(const TWContact &) = default;
    TWContact &operator=(const TWContact &) = default;
    virtual ~TWContact() = default;

    // A legacy endpoint, typed room extension or inter-portal address.
    bool IsExternal() const { return entityType >= 3 && entityType <= 5; }
    // An entry made from typed text: external, without a directory entity.
    bool IsItPhantomLegacyEntity() const { return IsExternal() && entityId.isEmpty(); }

    // 0 a directory entity, 1 a legacy dial string, 2 an inter-portal address, 3 a room extension.
    int addressKind = 0;
    bool ownDefaultRoom = false;
    QString entityId;
    QString participantId;
    // 0 not filled, 1 member, 2 room, 3 legacy endpoint, 4 typed room
    // extension, 5 inter-portal address, 6 passed on from the library,
    // 10 banner row, 11 invitation entry, 12 name from an attendee, 13 invitee.
    int entityType = 0;
    QString ownerId;
    QString displayName;
    QString priorDisplayName;
    QString extension;
    QString emailAddress;
    QString tenant;
    QString language;
    // 1 online ... 10 alert cancelled; 0 none.
    int memberStatus = 0;
    // 1 available, 2 away, 3 do not disturb.
    int memberMode = 0;
    bool canCallDirect = true;
    bool canJoinMeeting = true;
    // 1 empty, 2 full, 3 occupied.
    int roomStatus = 0;
    QString roomUrl;
    QString roomPin;
    QString moderatorPin;
    bool roomLocked = false;
    bool hasPin = false;
    bool hasModeratorPin = false;
    bool canControl = false;
    bool inMyContacts = false;
    bool audio = false;
    bool video = false;
    bool appShare = false;
    int listedInFavorites = 0;
    QString statusText;
    QString listIcon;
    QString detailIcon;
    bool showEmail = false;
    bool hideEmailDomain = false;
};

#endif
