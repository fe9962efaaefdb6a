// The trusted-certificate bundle: at every start the library writes the
// system's trusted CA certificates, less the expired ones, as a PEM bundle
// "ca-certificates.crt" into the certificate folder (or the fallback folder
// when that text is shorter than 2 characters), and keeps the bundle's path in
// pathToCaCertsFile for the TLS users.
//
// On Linux the system's anchors are OpenSSL's default certificate file
// (Debian's ca-certificates bundle; SSL_CERT_FILE overrides it). The bundle is
// written to a temporary file in the same folder and renamed over the old
// one, so a reader never sees half a bundle.
//
// Only the starting thread writes the path and the file; TLS users read the
// path later from their own threads.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPCERTIFICATESTORE_H
#define PRODUCTS_CLIENT_CLIENTLIB_SUPPORT_APPCERTIFICATESTORE_H

#include <stdio.h>

#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kAppCaCertsPathMax = 1024;
extern char pathToCaCertsFile[kAppCaCertsPathMax + 1];

KelBool AppCertificateStoreInitialize(const char *fallbackFolder, const char *certificateFolder,
                                      const char *installationFolder);
void AppCertificateStoreSetPathToCertificateFile_(const char *fallbackFolder, const char *certificateFolder);
// No base bundle is shipped on this platform: false.
KelBool AppCertificateStoreGetBaseCertificateFile_(const char *installationFolder);
// True when the bundle was written completely.
KelBool AppCertificateStoreGenerate_(KelBool append);
// Base64 with a line feed once a line reaches lineLength characters, and one
// after a last partial line.
KelBool AppUtilBase64EncodeToFile(FILE *file, const KelUint8 *bytes, KelSizeT length, KelSizeT lineLength);

#endif
