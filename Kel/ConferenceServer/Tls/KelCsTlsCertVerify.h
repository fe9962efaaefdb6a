// Whether an X.509 certificate names a host, and the texts of verification
// results. The certificate is only read:
// no reference is taken or released.
//
// An IP literal (IPv4, or IPv6 with or without brackets) matches an iPAddress
// subject-alternative name only. A DNS name matches a DNS entry of the
// subject-alternative names or, failing those, a common name of the subject:
// ASCII case is ignored, and a "*" matches the rest of one label (never a
// "." and without backtracking, so "f*o" never matches).
#ifndef KEL_CONFERENCESERVER_TLS_KELCSTLSCERTVERIFY_H
#define KEL_CONFERENCESERVER_TLS_KELCSTLSCERTVERIFY_H

#include <openssl/x509.h>

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

// False for a null certificate or host name and for an empty host name.
KelBool KelCsTlsCertVerifyHostName(X509 *certificate, const KelString *hostName);

// OpenSSL's text for a certificate verification result (the code
// KelCsTlsTransportGetRemoteCert reports): "ok" for 0, a fixed text for any
// code it does not know. The text is static.
const char *KelCsTlsCertGetVerifyResultString(long code);

#endif
