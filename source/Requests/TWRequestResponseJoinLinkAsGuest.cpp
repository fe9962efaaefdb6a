#include "source/Requests/TWRequestResponseJoinLinkAsGuest.h"

#include <QDateTime>
#include <QStringList>

TWRequestResponseJoinLinkAsGuest::TWRequestResponseJoinLinkAsGuest()
    : TWRequestResponse(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST) {}

TWRequestResponseJoinLinkAsGuest::~TWRequestResponseJoinLinkAsGuest() = default;

TWRequestResponseJoinLinkAsGuest::TWRequestResponseJoinLinkAsGuest(const QString &saved)
    : TWRequestResponse(TW_REQUEST_TYPE_JOIN_LINK_AS_GUEST) {
    const QStringList parts = saved.split(';', Qt::KeepEmptyParts, Qt::CaseSensitive);
    const auto text = [&parts](int i) { return i < parts.size() ? parts[i] : QString(); };
    const auto flag = [&parts](int i) { return i < parts.size() && parts[i].toInt(nullptr, 10) != 0; };
    portalAddress = text(0);
    roomKey = text(1);
    roomPin = text(2);
    guestName = text(3);
    versionChecked = flag(4);
    timeStamp = text(5);
    instantShare = flag(6);
    muteMicrophone = flag(7);
    muteCamera = flag(8);
    muteSpeaker = flag(9);
}

QSharedPointer<QString> TWRequestResponseJoinLinkAsGuest::GetString() const {
    const auto bit = [](bool value) { return QString(value ? "1" : "0"); };
    // Joined, not formatted: a "%1" in a typed name must stay as it is.
    const QStringList parts = {portalAddress,
                               roomKey,
                               QString(),
                               guestName,
                               bit(versionChecked),
                               QDateTime::currentDateTime().toString(Qt::TextDate),
                               bit(instantShare),
                               bit(muteMicrophone),
                               bit(muteCamera),
                               bit(muteSpeaker)};
    return QSharedPointer<QString>::create(parts.join(';'));
}
