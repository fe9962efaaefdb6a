// A self-signed P-256 certificate for "localhost" and 127.0.0.1 with its key,
// made in-process with OpenSSL and written to a private temporary folder, for
// fuzz targets and benchmarks that need a TLS server without the openssl
// tool. The folder is left for the process's life (they run to their end).
#ifndef KEL_TESTING_PEERS_KELTESTSELFSIGNED_H
#define KEL_TESTING_PEERS_KELTESTSELFSIGNED_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace keltest {

struct SelfSigned {
    std::string cert;  // PEM file paths
    std::string key;
};

inline bool MakeSelfSigned(SelfSigned *out) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    if (key == nullptr || cert == nullptr) {
        return false;
    }
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    char dir[] = "/tmp/kel-selfsigned-XXXXXX";
    bool ok = mkdtemp(dir) != nullptr;
    if (ok) {
        out->cert = std::string(dir) + "/cert.pem";
        out->key = std::string(dir) + "/key.pem";
        FILE *f = std::fopen(out->cert.c_str(), "w");
        ok = f != nullptr && PEM_write_X509(f, cert) == 1;
        if (f != nullptr) {
            std::fclose(f);
        }
        f = std::fopen(out->key.c_str(), "w");
        ok = ok && f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (f != nullptr) {
            std::fclose(f);
        }
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace keltest

#endif
