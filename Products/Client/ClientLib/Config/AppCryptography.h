// The cipher of the configuration's protected block: Triple DES in CBC mode
// (OpenSSL EVP) with standard padding, so 5,664 bytes encipher to 5,672. The
// key and initialisation vector come from identity material of this user on
// this machine, never stored: HMAC-SHA1 with fixed labels over
// /etc/machine-id and the user id (the raw machine id is never used as key
// material by itself). Without a machine id, a random secret made once and
// kept 0600 under $XDG_STATE_HOME/<product>/ takes its place.
//
// Each enciphering writes a 16-byte check marker from the secure random
// generator at the start of the plaintext and again in its last 16 bytes;
// deciphering checks that the two agree.
//
// Threads: callers serialise (the configuration record's mutex); the identity
// material is made once per process.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPCRYPTOGRAPHY_H
#define PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPCRYPTOGRAPHY_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"

enum AppCryptographyResult_ : KelInt32 {
    kAppCryptoOk = 0,
    kAppCryptoNoIdentity = 1,
    kAppCryptoUpdateFailed = 2,
    kAppCryptoFinalFailed = 3,
    kAppCryptoMarkerMismatch = 4,
};

// Enciphers (encipher true) or deciphers the length bytes of buffer in place
// and sets length to the result's size; enciphering needs 8 bytes of room
// beyond the data.
KelInt32 AppCryptographyCryptBuffer(KelUint8 *buffer, KelUint32 *length, KelBool encipher, KelAllocator *allocator);

// Writes two lowercase hexadecimal digits per output pair (no terminator):
// time-derived header bytes, the data in a window, filler elsewhere. 0.
KelInt32 AppCryptographyEncodeHttpData(char *output, KelUint32 outputLength, const KelUint8 *data,
                                       KelUint32 dataLength);

// The endpoint's persistent identifier derived from the same identity
// material: 40 hexadecimal characters and a terminator. False without it.
KelBool AppCryptographyGetEndpointIdentifier(char *buffer, KelSizeT size);

// Where the identity material comes from (tests): the machine-id file, the
// product folder name under $XDG_STATE_HOME, and forgetting what was made.
void AppCryptographySetMachineIdPath_(const char *path);
void AppCryptographySetProductName_(const char *product);
const char *AppCryptographyGetProductName_(void);
void AppCryptographyResetIdentity_(void);

#endif
