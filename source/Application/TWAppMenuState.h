// The online state the menus follow, as flags: 1 signed in through the
// portal's own login, 2 through an external login, 8 signed in (sent with 1
// or 2). The controller sends 9, 10, or 0 when signed out.
#ifndef SOURCE_TWAPPMENUSTATE_H
#define SOURCE_TWAPPMENUSTATE_H

#include <QFlags>
#include <QMetaType>

namespace AppMenuState {
enum OnlineState {
    Offline = 0,
    PortalLogin = 1,
    ExternalLogin = 2,
    SignedIn = 8,
};
Q_DECLARE_FLAGS(Options, OnlineState)
Q_DECLARE_OPERATORS_FOR_FLAGS(Options)
}  // namespace AppMenuState

Q_DECLARE_METATYPE(AppMenuState::Options)

#endif
