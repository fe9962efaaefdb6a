/*
 * Checks which host names a certificate is accepted for and which texts verification results are
 * given. Certificates are made in memory, so the tests need no files or network. The first test
 * runs a table of certificate names and hosts through a helper that turns each host into a
 * KelString and asks the verifier. The second compares result codes with their texts, then takes
 * one code from a real OpenSSL verification.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <string>

#include "Kel/ConferenceServer/Tls/KelCsTls.h"
#include "Kel/ConferenceServer/Tls/KelCsTlsCertVerify.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

// A self-signed certificate with the given subjectAltName text (OpenSSL's
// "DNS:a,IP:1.2.3.4" form; none when empty) and common names.
X509 *MakeCertificate(const std::string &altNames, const std::vector<std::string> &commonNames) {
    // Made once and shared by all certificates of the run, since the tests look at names and not
    // at keys.
    static EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions
    // such as subjectAltName.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from now for 3600 seconds, one hour, which is ample for a test run.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Kel"), -1, -1, 0);
    // Each name is appended as an entry of its own, so a certificate can hold several common names
    // and the second can be tested apart from the first.
    for (const std::string &cn : commonNames) {
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(cn.data()),
                                   static_cast<int>(cn.size()), -1, 0);
    }
    // Issuer and subject are the same, and the key below signs its own certificate, which makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    if (!altNames.empty()) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The certificate is its own issuer in the context too. X509_add_ext stores a copy, so the
        // extension made here is still ours to free.
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altNames.c_str());
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_set_pubkey(cert, key);
    // Signing comes last because the signature covers the names, dates, extensions and public key
    // set before it.
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

// Passes the host with its length, so a zero byte inside it reaches the verifier instead of
// cutting the name short.
bool Verify(X509 *cert, const std::string &host) {
    KelString h;
    EXPECT_NE(KelStringConstructCStrLen(&h, host.data(), host.size(), KelMallocAllocatorGet()), nullptr);
    const bool ok = KelCsTlsCertVerifyHostName(cert, &h);
    KelStringDestruct(&h);
    return ok;
}

TEST(KelCsTlsCertVerify, HostNamesAgainstCertificateNames) {
    ASSERT_TRUE(KelCsTlsInitialize());
    struct Case {
        const char *why;
        const char *altNames;
        std::vector<std::string> commonNames;
        std::string host;
        bool ok;
    };
    // The rows fix these rules. A common name can match even beside DNS names that do not. A star
    // stands for exactly one whole label: "*.example.org" takes "a.example.org" but neither
    // "example.org" nor "a.b.example.org". A trailing dot makes a different name. The zero byte
    // row gives its length, 15, as 13 letters and dots plus the zero and the "x"; without it the
    // string would end at 13 and match.
    const Case cases[] = {
        {"DNS name", "DNS:a.example.org", {}, "a.example.org", true},
        {"ASCII case is ignored", "DNS:A.Example.ORG", {}, "a.example.org", true},
        {"second DNS name", "DNS:x.test,DNS:a.example.org", {}, "a.example.org", true},
        {"other DNS name, common name right", "DNS:other.example", {"a.example.org"}, "a.example.org", true},
        {"other DNS name, no common name", "DNS:other.example", {}, "a.example.org", false},
        {"common name only", "", {"a.example.org"}, "a.example.org", true},
        {"second common name", "", {"x", "a.example.org"}, "a.example.org", true},
        {"wildcard, one label", "DNS:*.example.org", {}, "a.example.org", true},
        {"wildcard, no label", "DNS:*.example.org", {}, "example.org", false},
        {"wildcard, two labels", "DNS:*.example.org", {}, "a.b.example.org", false},
        {"wildcard then letters", "DNS:f*o.example.org", {}, "foo.example.org", false},
        {"star alone, one label", "DNS:*", {}, "intranet", true},
        {"star alone, dotted host", "DNS:*", {}, "a.example.org", false},
        {"name longer than host", "DNS:a.example.org.", {}, "a.example.org", false},
        {"name shorter than host", "DNS:example.org", {}, "a.example.org", false},
        {"empty host", "DNS:a.example.org", {"a.example.org"}, "", false},
        {"host with a zero byte", "DNS:a.example.org", {}, std::string("a.example.org\0x", 15), false},
        // IP literals match iPAddress entries only
        {"IPv4 address entry", "IP:127.0.0.1", {}, "127.0.0.1", true},
        {"IPv4 in a DNS entry", "DNS:127.0.0.1", {}, "127.0.0.1", false},
        {"IPv4 as common name", "", {"127.0.0.1"}, "127.0.0.1", false},
        {"wildcard does not cover an address", "DNS:*.0.0.1", {}, "127.0.0.1", false},
        {"other address", "IP:127.0.0.2", {}, "127.0.0.1", false},
        {"IPv6 in brackets", "IP:2001:db8::1", {}, "[2001:db8::1]", true},
        {"IPv6 bare", "IP:2001:db8::1", {}, "2001:db8::1", true},
    };
    for (const Case &c : cases) {
        // Names the row in a failure message, as all rows share the same check.
        SCOPED_TRACE(c.why);
        X509 *cert = MakeCertificate(c.altNames, c.commonNames);
        ASSERT_NE(cert, nullptr);
        EXPECT_EQ(Verify(cert, c.host), c.ok) << c.host;
        X509_free(cert);
    }
    // With no certificate the answer must be false, whatever the host.
    KelString none;
    ASSERT_NE(KelStringConstructCStr(&none, "a", KelMallocAllocatorGet()), nullptr);
    EXPECT_FALSE(KelCsTlsCertVerifyHostName(nullptr, &none));
    KelStringDestruct(&none);
    KelCsTlsUninitialize();
}

// The texts of verification results, as OpenSSL words them; one comes from a
// real verification of a self-signed certificate against an empty store.
TEST(KelCsTlsCertVerify, VerifyResultsHaveTheirStandardTexts) {
    // The last code is one OpenSSL does not define, which shows that an unknown code still yields
    // a text and not null.
    const struct {
        long code;
        const char *text;
    } cases[] = {
        {X509_V_OK, "ok"},
        {X509_V_ERR_CERT_HAS_EXPIRED, "certificate has expired"},
        {X509_V_ERR_HOSTNAME_MISMATCH, "hostname mismatch"},
        {123456, "unknown certificate verification error"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(KelCsTlsCertGetVerifyResultString(c.code), c.text) << c.code;
    }
    X509 *cert = MakeCertificate("DNS:a.example.org", {});
    ASSERT_NE(cert, nullptr);
    X509_STORE *store = X509_STORE_new();
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    // The store holds no certificates, so nothing vouches for this one and verification has to
    // fail.
    ASSERT_EQ(X509_STORE_CTX_init(context, store, cert, nullptr), 1);
    // X509_verify_cert returns 1 only on success; the reason for a failure is kept in the context
    // and read from there.
    EXPECT_NE(X509_verify_cert(context), 1);
    EXPECT_STREQ(KelCsTlsCertGetVerifyResultString(X509_STORE_CTX_get_error(context)), "self-signed certificate");
    // The context refers to the store and the certificate without owning them, so it is freed
    // first.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(cert);
}

}  // namespace
