// Hands a URL to the desktop's default handler (xdg-open) and returns at
// once. The URL is checked first, so an address from outside cannot start
// an arbitrary handler: web addresses must be http or https with a host; an
// e-mail invitation may open a "mailto:" link and the calendar invitation a
// local file; anything else is refused and logged (by scheme only, since a
// link may carry a PIN).
#ifndef SOURCE_LINUX_TWMACLAUNCHURL_H
#define SOURCE_LINUX_TWMACLAUNCHURL_H

#include <QString>
#include <QUrl>

class TWMacLaunchURL {
  public:
    enum Purpose_ { Web = 0, EMailInvitation = 1, CalendarFile = 2 };

    static void LaunchURL(const QString &url, Purpose_ purpose = Web);
    // The text as ASCII bytes.
    static void LaunchURL(const char *url, Purpose_ purpose = Web);
    // Whether the URL may be opened for that purpose.
    static bool IsAllowed(const QUrl &url, Purpose_ purpose);
};

#endif
