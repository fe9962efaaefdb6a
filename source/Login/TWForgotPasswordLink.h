// The forgot-password link shown on the login window: a link to the portal's
// page only when the typed portal address is an http or https address with a
// host (escaped for the attribute); anything else gives the plain text.
#ifndef SOURCE_TWFORGOTPASSWORDLINK_H
#define SOURCE_TWFORGOTPASSWORDLINK_H

#include <QString>

QString TWForgotPasswordLink(const QString &portalAddress, const QString &text);
// The same for another page of the portal ("flex.html" for older portals).
QString TWPortalPageLink(const QString &portalAddress, const QString &page, const QString &text);

#endif
