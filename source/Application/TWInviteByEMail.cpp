/*
 * Builds a mailto: link from a subject and a body and passes it to the URL launcher.
 */
#include "source/Application/TWInviteByEMail.h"

#include <QUrl>

#include "source/linux/TWMacLaunchURL.h"

QString TWInviteByEMail::Link(const QString &subject, const QString &body) {
    // Both texts go into one arg() call, so a percent escape in the encoded subject is not taken
    // for a place marker.
    return QString("mailto:?subject=%1&body=%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(subject)), QString::fromLatin1(QUrl::toPercentEncoding(body)));
}

bool TWInviteByEMail::Do(const QString &subject, const QString &body) {
    TWMacLaunchURL::LaunchURL(Link(subject, body), TWMacLaunchURL::EMailInvitation);
    return true;
}
