// This system's AES counter mode and HMAC-SHA1, built on the security
// kernel, as libsrtp cipher and authentication types. Installed in libsrtp's
// crypto kernel in place of its own (SrtpPlugIn.h), they do every SRTP key
// derivation, encryption and tag of the process.
//
// libsrtp keys a cipher type by id and refuses one record under two ids, so
// the counter mode has a record for AES-128 (id 1, 30-byte key with salt) and
// one for AES-256 (id 5, 46 bytes); both share their functions. libsrtp keeps
// no count of the instances of a type; ours are counted here.
#ifndef SAMPLES_SRTPPLUGIN_TALVOCRYPTOTYPES_H
#define SAMPLES_SRTPPLUGIN_TALVOCRYPTOTYPES_H

#include <srtp2/auth.h>
#include <srtp2/cipher.h>

#include "Kel/Utils/KelTypes.h"

extern const srtp_cipher_type_t talvo_aes_icm;
extern const srtp_cipher_type_t talvo_aes_icm_256;
extern const srtp_auth_type_t talvo_hmac_sha1;

// Instances alive of each family, for tests and leak checks.
KelInt TalvoAesIcmReferenceCount(void);
KelInt TalvoHmacSha1ReferenceCount(void);

#endif
