/*
 * Builds an HTML link to a portal page from a typed address, and falls back to the escaped text
 * alone when the address is unusable.
 */
#include "source/Login/TWForgotPasswordLink.h"

#include <QUrl>

QString TWForgotPasswordLink(const QString &portalAddress, const QString &text) {
    return TWPortalPageLink(portalAddress, "forgotpassword.html", text);
}

QString TWPortalPageLink(const QString &portalAddress, const QString &page, const QString &text) {
    const QString trimmed = portalAddress.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) {
        return text.toHtmlEscaped();
    }
    QString base = url.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // All trailing slashes go, since the format below adds one: a base ending in "/portal//" gives
    // "/portal/forgotpassword.html".
    while (base.endsWith('/')) {
        base.chop(1);
    }
    return QString("<a href=\"%1/%2\">%3</a>").arg(base.toHtmlEscaped(), page.toHtmlEscaped(), text.toHtmlEscaped());
}
