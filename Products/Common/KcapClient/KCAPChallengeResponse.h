// The answer to the conference manager's bind-user challenge: proof that the
// endpoint knows the user's key (the password) without the key crossing the
// wire. The manager checks it with the same computation.
//
// W, the working length, is the key's length up to 64, else 64. Block k is
// HMAC-SHA1 keyed with the whole key over the challenge followed by the one
// byte k; the blocks are joined and cut to W bytes; the answer is those bytes
// as 2W lower-case hexadecimal digits. A bind without a challenge is answered
// over kKcapDefaultChallenge.
#ifndef PRODUCTS_COMMON_KCAPCLIENT_KCAPCHALLENGERESPONSE_H
#define PRODUCTS_COMMON_KCAPCLIENT_KCAPCHALLENGERESPONSE_H

#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelSizeT kKcapChallengeResponseMaxWidth = 64;
inline constexpr const char kKcapDefaultChallenge[] = "kel-default";

// Needs AppKcapClientInitialize. Fills response (constructed by the caller) and returns true. An empty
// challenge or key logs an ERROR and leaves response as it was (false), as
// does a failure of the hash or of the string.
KelBool BuildKcapChallengeResponse(const KelString *challenge, KelString *response, const KelString *key);

#endif
