// The protected block in the desktop's Secret Service (GNOME Keyring, KWallet)
// through libsecret, used when the session bus has an owner for
// "org.freedesktop.secrets" (no service is started on demand). The block is
// kept as one secret item, Base64 text, with the product and the user as
// attributes; the keyring does the enciphering.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPSECRETSERVICE_H
#define PRODUCTS_CLIENT_CLIENTLIB_CONFIG_APPSECRETSERVICE_H

#include "Kel/Utils/KelTypes.h"

// True when the session bus offers the Secret Service.
KelBool AppSecretServiceAvailable(void);
// Stores length bytes; false when the service refused.
KelBool AppSecretServiceStore(const char *product, const KelUint8 *bytes, KelSizeT length);
// Reads up to *length bytes and lowers *length to the stored length; false
// when no item is stored or the service failed.
KelBool AppSecretServiceLookup(const char *product, KelUint8 *bytes, KelSizeT *length);
KelBool AppSecretServiceClear(const char *product);

#endif
