// The request object of TW_REQUEST_TYPE_ROOM_LINK_NOTIFICATION: a first form, whose fields grow with its handler.
#ifndef SOURCE_TWREQUESTRESPONSEPROMPTFORROOMLINK_H
#define SOURCE_TWREQUESTRESPONSEPROMPTFORROOMLINK_H

#include <stdint.h>

#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponsePromptForRoomLink : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponsePromptForRoomLink();
    ~TWRequestResponsePromptForRoomLink() override;

    // Asks the bridge to enable room links in the client library.
    bool enableRoomLinks = false;
    // The link's portal address (an answer).
    QString portalAddress;
    // The room's key from the link (an answer).
    QString roomKey;
    // The link came from the client's own link handler (an answer).
    bool clientLink = false;
    // The link is being joined as a guest (the prompt was made from a guest join).
    bool isGuest = false;
    // Made from a room link waiting for a sign-in: the guest room-link window
    // keeps the mode that asks for the user's credentials.
    bool credentialsMode = false;
};

#endif
