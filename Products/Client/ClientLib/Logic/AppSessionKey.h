// The session key: one random UUID made when the library starts, written
// owner-only to "session.guid" in the user's log folder ($XDG_STATE_HOME,
// else ~/.local/state, then "Talvo Desktop"), and asked of every helper
// request that reads a status value other than the endpoint's identifier or
// status. A request carries it as the line "SecureID: {<key>}"; an empty key
// never validates, so until a key is made only the open values are served.
//
// Threads: any; the key is read and replaced under one mutex.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPSESSIONKEY_H
#define PRODUCTS_CLIENT_CLIENTLIB_LOGIC_APPSESSIONKEY_H

#include "Kel/Utils/KelTypes.h"

// 36 characters and a terminator.
inline constexpr KelSizeT kAppSessionKeySize = 37;

// Makes a new key from the core's random source and writes it to the key
// file (temporary file, mode 0600, then a rename); only when the write
// succeeds does it become the current key. False leaves the key unchanged.
KelBool AppSessionKeyGenerateKey(void);
// Copies the current key ("" before one was made) into key[kAppSessionKeySize].
void AppSessionKeyGetCurrentKey(char *key);
// True when key is not null, a key was made, and key equals it exactly.
KelBool AppSessionKeyValidateKey(const char *key);
// The key file's path for the environment now.
void AppSessionKeyGetFilePath(char *path, KelSizeT size);
// Tests: forgets the current key.
void AppSessionKeyReset_(void);

#endif
