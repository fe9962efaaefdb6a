// The user's font for the call window's labels: the logic keeps the one the
// user chose (a font file) until another replaces it or the logic stops.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICFONT_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPLOGICFONT_H

#include "Products/Client/ClientLib/Logic/AppLogic.h"

// Frees the user's font (the default must no longer name it).
void AppLogicFreeSystemFont(AppLogic_ *logic);

// Makes the built-in font the default again and frees the user's one.
void AppLogicReleaseSystemFont(AppLogic_ *logic);

#endif
