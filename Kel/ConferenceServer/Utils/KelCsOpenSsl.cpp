/*
 * Counts the users of OpenSSL in the process: the first initialisation sets up the library and a
 * hook that frees each ending thread's state, and the last uninitialisation removes the hook. The
 * counter has no lock.
 */
#include "Kel/ConferenceServer/Utils/KelCsOpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Kel/Os/KelThread.h"

namespace {

KelInt openSslInitCount = 0;

void OpenSslThreadExit(KelThread *, void *) { OPENSSL_thread_stop(); }

}  // namespace

KelBool KelCsOpenSslInitialize(void) {
    if (openSslInitCount > 0) {
        ++openSslInitCount;
        return true;
    }
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        return false;
    }
    if (!KelThreadAddGlobalExitCallback(OpenSslThreadExit, nullptr)) {
        return false;
    }
    openSslInitCount = 1;
    return true;
}

void KelCsOpenSslUninitialize(void) {
    // A surplus call is ignored, so the count cannot go below zero.
    if (openSslInitCount == 0) {
        return;
    }
    if (--openSslInitCount == 0) {
        KelThreadRemoveGlobalExitCallback(OpenSslThreadExit, nullptr);
        // The calling thread is not ending, so the hook would not free its state.
        OPENSSL_thread_stop();
    }
}

const char *KelCsOpenSslGetVersion(void) { return OpenSSL_version(OPENSSL_VERSION); }

KelBool KelCsOpenSslGetFipsMode(void) { return false; }

KelBool KelCsOpenSslSetFipsMode(KelBool enable) { return !enable; }

void KelCsOpenSslCleanUpThread(void) { OPENSSL_thread_stop(); }

KelInt KelCsOpenSslGetInitCount_(void) { return openSslInitCount; }
