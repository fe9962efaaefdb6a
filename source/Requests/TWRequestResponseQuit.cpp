/*
 * Stores the given quit kind; inCall starts false.
 */
#include "source/Requests/TWRequestResponseQuit.h"

TWRequestResponseQuit::TWRequestResponseQuit(int32_t quitKind)
    : TWRequestResponse(TW_REQUEST_TYPE_QUIT), quitKind(quitKind) {}

TWRequestResponseQuit::~TWRequestResponseQuit() = default;
