/*
 * Writes a PEM bundle of CA certificates to the path held in pathToCaCertsFile.
 * AppCertificateStoreInitialize first sets that path, which the generating step depends on, and
 * then reads the system anchor file, leaves out expired certificates and encodes the rest anew.
 * The output goes to a temporary file that is renamed over the target only when every step has
 * succeeded, so after a failure a previous bundle is still in place.
 */
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "Kel/Os/KelLog.h"

char pathToCaCertsFile[kAppCaCertsPathMax + 1];

namespace {

KelInt LogCategory(void) {
    // Looked up on the first call only and then kept.
    static KelInt category = KelLogGetCategoryByName("App");
    return category;
}

// OpenSSL names both the environment variable and the built-in default. A variable that is set but
// empty counts as unset.
const char *SystemAnchorFile(void) {
    const char *env = getenv(X509_get_default_cert_file_env());
    return env != nullptr && env[0] != '\0' ? env : X509_get_default_cert_file();
}

// Expired: the notAfter time has passed.
bool IsCertificateExpired(X509 *certificate) {
    const ASN1_TIME *notAfter = X509_get0_notAfter(certificate);
    // X509_cmp_current_time returns 0 for a time it can't read, so with <= 0 an unreadable date
    // counts as expired, like a missing one.
    return notAfter == nullptr || X509_cmp_current_time(notAfter) <= 0;
}

// Relies on the encoder ending its last line with a newline; otherwise the END marker would not
// start on a line of its own.
bool WritePem(FILE *file, const KelUint8 *der, KelSizeT length) {
    return fputs("-----BEGIN CERTIFICATE-----\n", file) >= 0 && AppUtilBase64EncodeToFile(file, der, length, 64) &&
           fputs("-----END CERTIFICATE-----\n", file) >= 0;
}

}  // namespace

// lineLength counts output characters and is checked after each group of four, so 64 means 48
// input bytes per line. Empty input writes nothing, not even a newline.
KelBool AppUtilBase64EncodeToFile(FILE *file, const KelUint8 *bytes, KelSizeT length, KelSizeT lineLength) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    KelSizeT column = 0;
    for (KelSizeT i = 0; i < length; i += 3) {
        const KelUint32 b0 = bytes[i];
        const KelUint32 b1 = i + 1 < length ? bytes[i + 1] : 0;
        const KelUint32 b2 = i + 2 < length ? bytes[i + 2] : 0;
        const KelUint32 group = (b0 << 16) | (b1 << 8) | b2;
        // Missing bytes of the last group count as 0 and show as '='. The single byte 0x4D gives
        // "TQ==".
        char out[4] = {kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
                       i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=', i + 2 < length ? kAlphabet[group & 63] : '='};
        if (fwrite(out, 1, 4, file) != 4) {
            return false;
        }
        column += 4;
        if (column >= lineLength) {
            if (fputc('\n', file) == EOF) {
                return false;
            }
            column = 0;
        }
    }
    // Ends a partly filled last line; a full one already has its newline.
    return column == 0 || fputc('\n', file) != EOF;
}

// A certificateFolder shorter than two characters is passed over for the fallback. Folder and file
// name are joined as they are, so the folder has to bring its own trailing separator.
void AppCertificateStoreSetPathToCertificateFile_(const char *fallbackFolder, const char *certificateFolder) {
    const char *folder = certificateFolder != nullptr && strlen(certificateFolder) >= 2 ? certificateFolder
                                                                                        : fallbackFolder;
    snprintf(pathToCaCertsFile, sizeof pathToCaCertsFile, "%s%s", folder != nullptr ? folder : "",
             "ca-certificates.crt");
}

// Reports that no base bundle was put at the path, so AppCertificateStoreInitialize generates
// without appending.
KelBool AppCertificateStoreGetBaseCertificateFile_(const char *) { return false; }

KelBool AppCertificateStoreGenerate_(KelBool append) {
    const char *anchors = SystemAnchorFile();
    FILE *in = fopen(anchors, "r");
    if (in == nullptr) {
        KEL_LOG_WARNING(LogCategory(), "error copying anchor certificates: %s (err %ld)", strerror(errno),
                        static_cast<long>(errno));
        return false;
    }
    char temporary[kAppCaCertsPathMax + 16];
    // Made beside the target so that the rename stays within one file system.
    snprintf(temporary, sizeof temporary, "%s.XXXXXX", pathToCaCertsFile);
    const int fd = mkstemp(temporary);
    FILE *out = fd < 0 ? nullptr : fdopen(fd, "w");
    if (out == nullptr) {
        KEL_LOG_ERROR(LogCategory(), "fopen() returned error: %s! for path %s.", strerror(errno), pathToCaCertsFile);
        // A valid fd here means that fdopen failed after mkstemp had already created the file, so
        // both have to be undone by hand.
        if (fd >= 0) {
            close(fd);
            unlink(temporary);
        }
        fclose(in);
        return false;
    }
    // mkstemp creates the file for its owner only; this lets other users read the bundle.
    fchmod(fd, 0644);
    bool ok = true;
    if (append) {
        // Keep what a base bundle put at the path first.
        if (FILE *old = fopen(pathToCaCertsFile, "r")) {
            char chunk[4096];
            KelSizeT n;
            while (ok && (n = fread(chunk, 1, sizeof chunk, old)) > 0) {
                ok = fwrite(chunk, 1, n, out) == n;
            }
            fclose(old);
        }
    }
    while (ok) {
        X509 *certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
        if (certificate == nullptr) {
            break;
        }
        if (IsCertificateExpired(certificate)) {
            KEL_LOG_INFO(LogCategory(), "%s", "One of the certificates in keychain is expired. Skipping it");
        } else {
            // Starting from null makes i2d_X509 allocate the buffer, which is why it is released
            // with OPENSSL_free.
            unsigned char *der = nullptr;
            const int length = i2d_X509(certificate, &der);
            if (length <= 0) {
                KEL_LOG_WARNING(LogCategory(), "error getting certificate data: %s (err %ld)", "no DER form", 0L);
                ok = false;
            } else {
                ok = WritePem(out, der, static_cast<KelSizeT>(length));
                OPENSSL_free(der);
            }
        }
        X509_free(certificate);
    }
    fclose(in);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file. ok comes last so that the flush also runs after an earlier error.
    ok = fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    if (fclose(out) != 0) {
        ok = false;
    }
    if (ok && rename(temporary, pathToCaCertsFile) != 0) {
        KEL_LOG_ERROR(LogCategory(), "fopen() returned error: %s! for path %s.", strerror(errno), pathToCaCertsFile);
        ok = false;
    }
    // Also reached when only the rename failed, so no temporary file stays behind.
    if (!ok) {
        unlink(temporary);
    }
    return ok;
}

KelBool AppCertificateStoreInitialize(const char *fallbackFolder, const char *certificateFolder,
                                      const char *installationFolder) {
    AppCertificateStoreSetPathToCertificateFile_(fallbackFolder, certificateFolder);
    KEL_LOG_INFO(LogCategory(), "trusted certificate store file path is %s", pathToCaCertsFile);
    return AppCertificateStoreGenerate_(AppCertificateStoreGetBaseCertificateFile_(installationFolder));
}
