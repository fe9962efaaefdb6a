// The OpenSSL side of the TLS transport: the context of a socket (version
// floor, authorities, certificate and key), certificate-chain checks and the
// Diffie-Hellman group of incoming connections.
#include "Kel/ConferenceServer/Tls/KelCsTlsTransportInternal.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>
#include <cstring>

namespace kelcstls {

namespace {

// OpenSSL calls this for the passphrase of an encrypted PEM key; userData is the string
// ContextCreate registered. The result is the number of bytes written, without a terminating zero.
// 0 means there is no password, and an encrypted key then fails to load.
int PasswordCallback(char *buffer, int size, int, void *userData) {
    const auto *password = static_cast<const KelString *>(userData);
    if (password == nullptr || size <= 0) {
        return 0;
    }
    // A password longer than OpenSSL's buffer is cut to fit: 1500 bytes against a size of 1024
    // copy 1024.
    const int n = static_cast<int>(password->length < static_cast<KelSizeT>(size) ? password->length : size);
    std::memcpy(buffer, KelStringGetCStr(password), static_cast<size_t>(n));
    return n;
}

}  // namespace

// Draining matters as much as the text: SSL_get_error looks at the same per-thread queue, so an
// entry left behind could make a later call look failed. The text is empty when nothing was
// queued.
void ErrorText(char (&text)[errorTextSize]) {
    unsigned long last = 0;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        last = e;
    }
    text[0] = '\0';
    if (last != 0) {
        ERR_error_string_n(last, text, sizeof(text));
    }
}

// OpenSSL passes its own verdict on a certificate in ok, and a result of 0 ends the verification.
// The callback can turn a pass into a failure, but it leaves a failure as it is.
int VerifyCallback(int ok, X509_STORE_CTX *store) {
    const int depth = X509_STORE_CTX_get_error_depth(store);
    // Depth 0 is the peer's own certificate, so depths 0 to 9 pass and an issuer at depth 10 is
    // refused. The error is stored first so that the log below reports the length and not an
    // earlier result.
    if (depth > maxVerifyDepth - 1) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        ok = 0;
    }
    if (!ok) {
        char subject[256] = "";
        char issuer[256] = "";
        X509 *cert = X509_STORE_CTX_get_current_cert(store);
        // Some failures concern no particular certificate; both names then stay empty in the log.
        if (cert != nullptr) {
            X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
            X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof(issuer));
        }
        const int err = X509_STORE_CTX_get_error(store);
        KEL_LOG_DEBUG(Log(), "Certificate verification failed: %s (subjectName=%s, issuerName=%s, depth=%d, err=%d)",
                      X509_verify_cert_error_string(err), subject, issuer, depth, err);
    }
    return ok;
}

// The first step that fails is kept in failed and the later ones are skipped, so the logging and
// the release of the context happen once, at the end. On success the caller owns the context.
SSL_CTX *ContextCreate(Socket *s, const KelCsTlsTransportAddressData *d) {
    char err[errorTextSize];
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (ctx == nullptr) {
        ErrorText(err);
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) SSL_CTX_new failed (err:%s)", static_cast<void *>(s),
                      static_cast<void *>(s), err);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    enum class Failed { None, Authorities, Certificate, Key } failed = Failed::None;
    if (d->authorityList.length != 0) {
        if (SSL_CTX_load_verify_locations(ctx, KelStringGetCStr(&d->authorityList), nullptr) != 1) {
            failed = Failed::Authorities;
        }
    } else if (d->requireIncoming) {
        // With no authorities there would be nothing to check a required client certificate
        // against, so the socket gets no context at all.
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) requires certificate authority list when remote certificate required",
                      static_cast<void *>(s), static_cast<void *>(s));
        SSL_CTX_free(ctx);
        return nullptr;
    } else if (d->requireOutgoing && SSL_CTX_set_default_verify_paths(ctx) != 1) {
        // An outgoing connection without a list of its own trusts the system's.
        failed = Failed::Authorities;
    }
    // The certificate goes in before the key because OpenSSL compares a new key with the
    // certificate already loaded: a pair that doesn't match ends as Failed::Key.
    if (failed == Failed::None && d->certificate.length != 0) {
        SSL_CTX_set_default_passwd_cb(ctx, PasswordCallback);
        SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<KelString *>(&d->privateKeyPassword));
        if (SSL_CTX_use_certificate_chain_file(ctx, KelStringGetCStr(&d->certificate)) != 1) {
            failed = Failed::Certificate;
        } else if (SSL_CTX_use_PrivateKey_file(ctx, KelStringGetCStr(&d->privateKey), SSL_FILETYPE_PEM) != 1) {
            failed = Failed::Key;
        }
        // The password is needed only while the key is read.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
    }
    if (failed == Failed::None) {
        return ctx;
    }
    ErrorText(err);
    void *p = static_cast<void *>(s);
    switch (failed) {
    case Failed::Authorities:
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not load specified certificate authority list from %s (err:%s)",
                      p, p, KelStringGetCStr(&d->authorityList), err);
        break;
    case Failed::Certificate:
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not load specified certificate from %s (err:%s)", p, p,
                      KelStringGetCStr(&d->certificate), err);
        break;
    case Failed::Key:
        KEL_LOG_ERROR(Log(), "TLS Socket %p (base %p) could not load specified private key from %s (err:%s)", p, p,
                      KelStringGetCStr(&d->privateKey), err);
        break;
    case Failed::None:
        break;
    }
    SSL_CTX_free(ctx);
    return nullptr;
}

// Selects the group by name, so no prime has to be generated. The caller owns the result, which is
// null if a step failed; freeing a null ctx does nothing.
EVP_PKEY *Ffdhe2048() {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    EVP_PKEY *params = nullptr;
    if (ctx == nullptr || EVP_PKEY_paramgen_init(ctx) != 1 || EVP_PKEY_CTX_set_group_name(ctx, "ffdhe2048") != 1 ||
        EVP_PKEY_paramgen(ctx, &params) != 1) {
        params = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return params;
}

}  // namespace kelcstls
