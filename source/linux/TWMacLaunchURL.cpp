/*
 * Passes an address to xdg-open only once a check keyed on its scheme and purpose accepts it. Both
 * launch forms end in that check, so a refused address starts no process.
 */
#include "source/linux/TWMacLaunchURL.h"

#include <QProcess>

#include "source/Application/TWApplication.h"

bool TWMacLaunchURL::IsAllowed(const QUrl &url, Purpose_ purpose) {
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()) {
        return true;
    }
    if (scheme == QLatin1String("mailto")) {
        return purpose == EMailInvitation;
    }
    if (scheme == QLatin1String("file")) {
        // A "file" URL that names a host means another machine's file, so it is refused even for
        // the calendar.
        return purpose == CalendarFile && url.isLocalFile() && url.host().isEmpty();
    }
    return false;
}

void TWMacLaunchURL::LaunchURL(const QString &url, Purpose_ purpose) {
    // Strict parsing leaves malformed text invalid instead of repairing it, and IsAllowed then
    // turns it down at its first test.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!IsAllowed(parsed, purpose)) {
        TW_LOG(TW_LOG_WARNING, QStringLiteral("Refused to open a URL (scheme \"%1\", purpose %2)")
                                   .arg(parsed.scheme().left(16))
                                   .arg(static_cast<int>(purpose)));
        return;
    }
    // One argument, fully encoded: no blank or option can reach the opener.
    QProcess::startDetached(QStringLiteral("xdg-open"), {parsed.toString(QUrl::FullyEncoded)});
}

void TWMacLaunchURL::LaunchURL(const char *url, Purpose_ purpose) { LaunchURL(QString::fromLatin1(url), purpose); }
