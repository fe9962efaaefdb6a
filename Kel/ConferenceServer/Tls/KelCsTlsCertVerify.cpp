/*
 * Decides whether a certificate belongs to a host. An IP literal is checked by OpenSSL against the
 * certificate's IP entries, and that answer is final. A name is compared with the DNS entries of
 * the subjectAltName extension and then, if none matches, with the subject's common names. Both
 * name checks share one comparison, which ignores case and understands "*".
 */
#include "Kel/ConferenceServer/Tls/KelCsTlsCertVerify.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>

#include "Kel/ConferenceServer/Tls/KelCsTlsLog.h"
#include "Kel/Os/KelLog.h"

namespace {

// The cast matters because tolower is undefined for negative values, which a plain char above 127
// may have.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Walks both texts together and succeeds only if both end at the same time. The name comes with a
// length because ASN.1 strings needn't end in a zero byte.
bool CompareHostName(const char *host, const unsigned char *name, int length) {
    if (name == nullptr || length <= 0) {
        return false;
    }
    const char *h = host;
    int i = 0;
    while (*h != '\0' && i < length) {
        if (name[i] == '*') {
            while (*h != '\0' && *h != '.') {
                ++h;
            }
            ++i;
            continue;
        }
        if (Lower(*h) != Lower(static_cast<char>(name[i]))) {
            break;
        }
        ++h;
        ++i;
    }
    if (*h == '\0' && i == length) {
        return true;
    }
    KEL_LOG_DEBUG(KelCsTlsGetLog(), "TlsCertCompareHostName: comparison failed (hostName=%s, dnsName=%.*s).", host,
                  length, name);
    return false;
}

bool VerifySubjectAltNameDns(X509 *certificate, const char *host) {
    const KelInt log = KelCsTlsGetLog();
    // The decoded list is a copy that the caller owns, so each way out after this point has to
    // free it.
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (names == nullptr) {
        KEL_LOG_DEBUG(log, "%s",
                      "TlsCertVerifySubjectAltNameDns: certificate does not have a subjectAltName extention, "
                      "verification failed.");
        return false;
    }
    bool matched = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !matched; ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name == nullptr) {
            KEL_LOG_ERROR(log, "%s", "TlsCertVerifySubjectAltNameDns: error reading name list, verification failed.");
            GENERAL_NAMES_free(names);
            return false;
        }
        // Other kinds, such as e-mail or IP entries, keep their value in a different union member,
        // so dNSName may be read only after this test.
        if (name->type != GEN_DNS) {
            continue;
        }
        matched = CompareHostName(host, ASN1_STRING_get0_data(name->d.dNSName), ASN1_STRING_length(name->d.dNSName));
    }
    GENERAL_NAMES_free(names);
    if (!matched) {
        KEL_LOG_DEBUG(log, "TlsCertVerifySubjectAltNameDns: verification failed (dnsFound=%d).", 0);
    }
    return matched;
}

bool VerifyCommonName(X509 *certificate, const char *host) {
    const KelInt log = KelCsTlsGetLog();
    X509_NAME *subject = X509_get_subject_name(certificate);
    if (subject == nullptr) {
        KEL_LOG_DEBUG(log, "%s",
                      "TlsCertVerifyCommonName: certificate does not have a subjectName field, verification failed.");
        return false;
    }
    // A subject can hold several common names, and the first that matches is enough. The subject
    // belongs to the certificate and isn't freed.
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        X509_NAME_ENTRY *entry = X509_NAME_get_entry(subject, i);
        if (entry == nullptr) {
            KEL_LOG_ERROR(log, "%s", "TlsCertVerifyCommonName: error reading subjectName list, verification failed.");
            return false;
        }
        ASN1_OBJECT *object = X509_NAME_ENTRY_get_object(entry);
        if (object == nullptr) {
            KEL_LOG_ERROR(log, "%s", "TlsCertVerifyCommonName: error reading subjectName field, verification failed.");
            return false;
        }
        if (OBJ_obj2nid(object) != NID_commonName) {
            continue;
        }
        const ASN1_STRING *data = X509_NAME_ENTRY_get_data(entry);
        if (CompareHostName(host, ASN1_STRING_get0_data(data), ASN1_STRING_length(data))) {
            return true;
        }
    }
    KEL_LOG_DEBUG(log, "TlsCertVerifyCommonName: verification failed (commonNameFound=%d).", 0);
    return false;
}

// Copies an IP literal's address text, without IPv6 brackets, into text;
// false when the host is a name.
bool IpLiteral(const char *host, KelSizeT length, char (&text)[INET6_ADDRSTRLEN + 1]) {
    // "[::1]" becomes "::1", the form inet_pton accepts.
    if (length >= 2 && host[0] == '[' && host[length - 1] == ']') {
        ++host;
        length -= 2;
    }
    // Leaves room for the terminating zero; a longer text can't be an address.
    if (length >= sizeof(text)) {
        return false;
    }
    std::memcpy(text, host, length);
    text[length] = '\0';
    unsigned char address[16];
    return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

}  // namespace

KelBool KelCsTlsCertVerifyHostName(X509 *certificate, const KelString *hostName) {
    if (certificate == nullptr || hostName == nullptr || hostName->length == 0) {
        return false;
    }
    const char *host = KelStringGetCStr(hostName);
    // Without this, the C string calls below would see only the part before the zero and could
    // match a shorter name than the caller gave.
    if (std::strlen(host) != hostName->length) {
        return false;  // an embedded zero byte names no host
    }
    char ip[INET6_ADDRSTRLEN + 1];
    if (IpLiteral(host, hostName->length, ip)) {
        return X509_check_ip_asc(certificate, ip, 0) == 1;
    }
    return VerifySubjectAltNameDns(certificate, host) || VerifyCommonName(certificate, host);
}

// The text belongs to OpenSSL and must not be freed by the caller.
const char *KelCsTlsCertGetVerifyResultString(long code) { return X509_verify_cert_error_string(code); }
