/*
 * Turns a challenge and a key into a hexadecimal answer in two stages. BuildKcapChallengeResponse
 * checks its input and chooses the width, AnswerBytes fills that many raw bytes from successive
 * keyed hashes, and the caller's string is assigned only once all of them are there. The security
 * library is held open just for the hashing stage.
 */
#include "Products/Common/KcapClient/KCAPChallengeResponse.h"

#include <algorithm>
#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Security/KelHmacSha1.h"
#include "Kel/Security/KelSecurity.h"
#include "Products/Common/KcapClient/AppKcapClientLog.h"

namespace {

KelInt KcapLog() { return AppKcapClientGetLog(); }

constexpr KelSizeT kSha1Bytes = 20;

// The W bytes of the answer; false when the hash cannot run.
bool AnswerBytes(const KelString *challenge, const KelString *key, KelUint8 *out, KelSizeT width) {
    // A failed start returns here, ahead of the matching uninitialize. Past this point the
    // function leaves by the bottom, so each successful start is paired with one release.
    if (!KelSecurityInitialize()) {
        return false;
    }
    bool ok = true;
    KelUint8 block[kSha1Bytes];
    // With a width of 50, the blocks for k = 0 and 1 give 20 bytes each and k = 2 gives the last
    // 10. The width is at most 64, so k stays at 3 or below and fits its single byte.
    for (KelSizeT done = 0, k = 0; ok && done < width; ++k) {
        KelHmacCtx_KelSha1Ctx ctx;
        const KelUint8 index = static_cast<KelUint8>(k);
        ok = KelHmacCtx_KelSha1CtxConstruct(&ctx, key->text, key->length) != nullptr;
        if (!ok) {
            break;
        }
        ok = KelHmacCtx_KelSha1CtxUpdate(&ctx, challenge->text, challenge->length) &&
             KelHmacCtx_KelSha1CtxUpdate(&ctx, &index, 1) && KelHmacCtx_KelSha1CtxFinal(&ctx, block, kSha1Bytes);
        // Runs whether or not the updates worked; only a context that failed to construct skips
        // it.
        KelHmacCtx_KelSha1CtxDestruct(&ctx);
        const KelSizeT take = std::min(kSha1Bytes, width - done);
        std::memcpy(out + done, block, take);
        done += take;
    }
    std::memset(block, 0, sizeof block);
    KelSecurityUninitialize();
    return ok;
}

}  // namespace

KelBool BuildKcapChallengeResponse(const KelString *challenge, KelString *response, const KelString *key) {
    if (challenge == nullptr || response == nullptr || key == nullptr) {
        return false;
    }
    if (challenge->length == 0 || key->length == 0) {
        KEL_LOG_ERROR(KcapLog(), "fnXorChallengeResponse - one of the string lengths are 0");
        KEL_LOG_DEBUG(KcapLog(), "Challenged with <%s>", KelStringGetCStr(challenge));
        return false;
    }
    // Limits the output, not the key: an 80-byte key gives 64 bytes and 128 digits but is hashed
    // whole, while an 8-byte key gives 16 digits.
    const KelSizeT width = std::min(key->length, kKcapChallengeResponseMaxWidth);
    KelUint8 bytes[kKcapChallengeResponseMaxWidth];
    bool ok = AnswerBytes(challenge, key, bytes, width);
    if (ok) {
        static constexpr char kHex[] = "0123456789abcdef";
        char text[2 * kKcapChallengeResponseMaxWidth];
        for (KelSizeT i = 0; i < width; ++i) {
            // High half first, so the byte 0x3f becomes the digits 3 and f.
            text[2 * i] = kHex[bytes[i] >> 4];
            text[2 * i + 1] = kHex[bytes[i] & 0x0f];
        }
        // The digits have no closing null, so the length must be passed.
        ok = KelStringAssignCStrLen(response, text, 2 * width) != nullptr;
        if (!ok) {
            KEL_LOG_ERROR(KcapLog(), "BuildKcapChallengeResponse failed - StringAssign of the response failed.");
        }
    } else {
        KEL_LOG_ERROR(KcapLog(), "BuildKcapChallengeResponse failed - the hash could not run.");
    }
    std::memset(bytes, 0, sizeof bytes);
    KEL_LOG_DEBUG(KcapLog(), "Challenged with <%s>", KelStringGetCStr(challenge));
    return ok;
}
