// Process-wide set-up of OpenSSL for the conference-server layer.
//
// OpenSSL 3 does its own locking, so no lock callbacks are installed; what
// remains is the reference count and a thread-exit hook that drops each
// ending KelThread's OpenSSL error state. Initialise and uninitialise run
// during module initialisation, on one thread.
#ifndef KEL_CONFERENCESERVER_UTILS_KELCSOPENSSL_H
#define KEL_CONFERENCESERVER_UTILS_KELCSOPENSSL_H

#include "Kel/Utils/KelTypes.h"

// The first call loads the library's strings and algorithms and registers the
// thread-exit hook; later calls only count. False leaves nothing set up.
KelBool KelCsOpenSslInitialize(void);
// The last call removes the hook; OpenSSL itself cleans up at process exit.
void KelCsOpenSslUninitialize(void);
// The library's version text ("OpenSSL 3.0.x <date>").
const char *KelCsOpenSslGetVersion(void);
// This build never runs in FIPS mode: Get is false, Set(true) fails and
// Set(false) succeeds; neither changes anything.
KelBool KelCsOpenSslGetFipsMode(void);
KelBool KelCsOpenSslSetFipsMode(KelBool enable);
// Drops the calling thread's OpenSSL error state.
void KelCsOpenSslCleanUpThread(void);

// How many initialisations are outstanding (tests).
KelInt KelCsOpenSslGetInitCount_(void);

#endif
