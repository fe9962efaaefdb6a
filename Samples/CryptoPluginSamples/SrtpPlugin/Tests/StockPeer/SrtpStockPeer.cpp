// A libsrtp user with libsrtp's own built-in crypto, as an independent peer
// for the plug-in tests. It runs in a process of its own because libsrtp's
// crypto kernel is process-wide and the tests replace its types.
//
//   SrtpStockPeer POLICY KEYHEX IN OUT
//
// POLICY is one of aes128-80, aes128-32, aes256-80, aes256-32, aes128-null,
// null-80; KEYHEX the master key followed by the salt. IN holds one job per
// line, "MODE HEX", MODE being protect-rtp, unprotect-rtp, protect-rtcp or
// unprotect-rtcp; OUT receives one line per job: the result in hex, or
// "FAIL n" with libsrtp's status.
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> FromHex(const std::string &hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const unsigned char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool SetPolicy(srtp_crypto_policy_t *p, const std::string &name) {
    if (name == "aes128-80") {
        srtp_crypto_policy_set_rtp_default(p);
    } else if (name == "aes128-32") {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(p);
    } else if (name == "aes256-80") {
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(p);
    } else if (name == "aes256-32") {
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(p);
    } else if (name == "aes128-null") {
        srtp_crypto_policy_set_aes_cm_128_null_auth(p);
    } else if (name == "null-80") {
        srtp_crypto_policy_set_null_cipher_hmac_sha1_80(p);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s POLICY KEYHEX IN OUT\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> key = FromHex(argv[2]);
    if (srtp_init() != srtp_err_status_ok) {
        return 1;
    }
    srtp_t contexts[2];  // outbound, inbound
    for (int inbound = 0; inbound < 2; ++inbound) {
        srtp_policy_t policy;
        memset(&policy, 0, sizeof policy);
        if (!SetPolicy(&policy.rtp, argv[1]) || !SetPolicy(&policy.rtcp, argv[1])) {
            return 2;
        }
        policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
        policy.key = key.data();
        policy.window_size = 1024;
        policy.allow_repeat_tx = inbound ? 0 : 1;
        if (srtp_create(&contexts[inbound], &policy) != srtp_err_status_ok) {
            return 1;
        }
    }
    std::ifstream in(argv[3]);
    std::ofstream out(argv[4]);
    std::string mode, hex;
    while (in >> mode >> hex) {
        const bool protect = mode.rfind("protect", 0) == 0;
        const bool rtcp = mode.find("rtcp") != std::string::npos;
        srtp_t ctx = contexts[protect ? 0 : 1];
        std::vector<unsigned char> packet = FromHex(hex);
        int length = static_cast<int>(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
        srtp_err_status_t status;
        if (protect) {
            status = rtcp ? srtp_protect_rtcp(ctx, packet.data(), &length) : srtp_protect(ctx, packet.data(), &length);
        } else {
            status = rtcp ? srtp_unprotect_rtcp(ctx, packet.data(), &length)
                          : srtp_unprotect(ctx, packet.data(), &length);
        }
        if (status != srtp_err_status_ok) {
            out << "FAIL " << status << "\n";
        } else {
            out << ToHex(packet.data(), static_cast<size_t>(length)) << "\n";
        }
    }
    srtp_dealloc(contexts[0]);
    srtp_dealloc(contexts[1]);
    srtp_shutdown();
    return 0;
}
