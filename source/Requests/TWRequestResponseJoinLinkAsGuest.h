// The request object of TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST. Its saved form
// (GetString, read back by the text constructor) is ten fields separated by
// ";": portal, room key, an empty PIN (never saved), display name, the
// version-checked mark, the local time of writing (Qt::TextDate), then the
// instant-share, microphone, camera and speaker flags as "0" or "1".
#ifndef SOURCE_TWREQUESTRESPONSEJOINLINKASGUEST_H
#define SOURCE_TWREQUESTRESPONSEJOINLINKASGUEST_H

#include <stdint.h>

#include <QSharedPointer>
#include <QString>

#include "source/Requests/TWRequestResponse.h"

class TWRequestResponseJoinLinkAsGuest : public TWRequestResponse {
    Q_OBJECT

  public:
    TWRequestResponseJoinLinkAsGuest();
    // From a saved form: parts taken by position, missing ones left at their defaults.
    explicit TWRequestResponseJoinLinkAsGuest(const QString &saved);
    QSharedPointer<QString> GetString() const;
    ~TWRequestResponseJoinLinkAsGuest() override;

    QString portalAddress;
    int32_t action = 0;  // 0 join, 1 cancel
    bool instantShare = false;
    bool muteCamera = false;
    bool muteMicrophone = false;
    bool muteSpeaker = false;
    QString guestName;
    uint32_t errorCode = 0;
    QString roomKey;
    QString roomPin;
    bool versionChecked = false;
    QString timeStamp;  // when the saved form was written; only in objects read from one
};

#endif
