// Redaction of secrets in texts that are about to be logged: SOAP and XML
// bodies, HTTP header blocks and key=value lists. The value of every element,
// attribute, header or key whose name is a secret's is replaced by "***";
// everything else is kept byte for byte, so a log line keeps its format.
//
// A name is a secret's when, without a namespace prefix and ignoring ASCII
// case, it ends in password, passwd, pak, pak2, token, pin, cookie, userpass,
// authorization, passphrase or challengeresponse (Proxy-Authorization,
// Set-Cookie, ConferencePin, authToken, KCAP's ChallengeResponse ...).
#ifndef KEL_UTILS_KELREDACT_H
#define KEL_UTILS_KELREDACT_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr const char kelRedactMask[] = "***";

KelBool KelRedactIsSecretName(const char *name, KelSizeT length);

// Appends the redacted copy of text[0, length) to out; false when out cannot
// grow (out then holds a prefix of the copy).
KelBool KelRedactAppend(KelString *out, const char *text, KelSizeT length);

#endif
