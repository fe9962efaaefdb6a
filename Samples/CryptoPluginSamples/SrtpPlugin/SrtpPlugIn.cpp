#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

#include <srtp2/srtp.h>

#include <mutex>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelOs.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Security/KelSecurity.h"
#include "Kel/Utils/KelMisc.h"
#include "Kel/Utils/KelUtils.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/TalvoCryptoTypes.h"

KelInt kelSrtpPlugInLogCategory = -1;

namespace {

const char *const errorTexts[] = {
    "nothing to report",
    "unspecified failure",
    "unsupported parameter",
    "couldn't allocate memory",
    "couldn't deallocate properly",
    "couldn't initialize",
    "can't process as much data as requested",
    "authentication failure",
    "cipher failure",
    "replay check failed (bad index)",
    "replay check failed (index too old)",
    "algorithm failed test routine",
    "unsupported operation",
    "no appropriate context found",
    "unable to perform desired validation",
    "can't use key any more",
    "error in use of socket",
    "error in use POSIX signals",
    "nonce check failed",
    "couldn't read data",
    "couldn't write data",
    "error parsing data",
    "error encoding data",
    "error while using semaphores",
    "error while using pfkey",
};

struct Stats {
    std::recursive_mutex mutex;
    SrtpStatsCounts total{};
    SrtpStatsCounts reported{};
    KelTime lastReport = KEL_TIME_INFINITE;
};
Stats stats;

KelBool LogInit(void) {
    kelSrtpPlugInLogCategory = KelLogRegisterCategory("SrtpPlugIn", "Plug-in for Secure RTP");
    return kelSrtpPlugInLogCategory != -1;
}

KelBool SrtpStatsInit(void) {
    std::lock_guard<std::recursive_mutex> lock(stats.mutex);
    stats.total = {};
    stats.reported = {};
    stats.lastReport = KEL_TIME_INFINITE;
    return true;
}

void SrtpStatsUninit(void) {}

KelBool SrtpPlugInsInit(void) { return true; }

KelBool LibSrtpInit(void) {
    srtp_err_status_t status = srtp_init();
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error initializing libsrtp: %s (err #%d)", SrtpPlugInErrorText(status),
                      status);
        return false;
    }
    const struct {
        const srtp_cipher_type_t *type;
        srtp_cipher_type_id_t id;
    } ciphers[] = {{&talvo_aes_icm, SRTP_AES_ICM_128}, {&talvo_aes_icm_256, SRTP_AES_ICM_256}};
    for (const auto &c : ciphers) {
        status = srtp_replace_cipher_type(c.type, c.id);
        if (status != srtp_err_status_ok) {
            KEL_LOG_ERROR(kelSrtpPlugInLogCategory,
                          "Error replacing crypto_kernel AES_ICM with talvo_aes_icm: %s (err #%d)",
                          SrtpPlugInErrorText(status), status);
            srtp_shutdown();
            return false;
        }
    }
    status = srtp_replace_auth_type(&talvo_hmac_sha1, SRTP_HMAC_SHA1);
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error replacing crypto_kernel HMAC_SHA1 with talvo_hmac_sha1: %s (err #%d)",
                      SrtpPlugInErrorText(status), status);
        srtp_shutdown();
        return false;
    }
    return true;
}

void LibSrtpUninit(void) {
    const srtp_err_status_t status = srtp_shutdown();
    if (status != srtp_err_status_ok) {
        KEL_LOG_ERROR(kelSrtpPlugInLogCategory, "Error shutting down libsrtp: %s (err #%d)", SrtpPlugInErrorText(status),
                      status);
    }
}

const KelInitTableEntry initTable[] = {
    {KelUtilsInitialize, KelUtilsUninitialize},
    {KelOsInitialize, KelOsUninitialize},
    {KelSecurityInitialize, KelSecurityUninitialize},
    {KelRtpInitialize, KelRtpUninitialize},
    {LogInit, nullptr},
    {SrtpStatsInit, SrtpStatsUninit},
    {SrtpPlugInsInit, nullptr},
    {LibSrtpInit, LibSrtpUninit},
};
KelInt initCount = 0;

KelUint32 Delta(KelUint32 now, KelUint32 then) { return now - then; }

void LogSrtpStats() {
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    if (stats.lastReport == KEL_TIME_INFINITE) {
        stats.lastReport = now;
        return;
    }
    const KelTime elapsed = now - stats.lastReport;
    if (elapsed < 1000000000) {
        return;
    }
    const SrtpStatsCounts &t = stats.total;
    const SrtpStatsCounts &r = stats.reported;
    KEL_LOG_INFO(kelSrtpPlugInLogCategory,
                 "SRTP: %lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) decoded, %lu RTP packets / "
                 "%lu RTCP packets (%lu RTP bytes / %lu RTCP bytes) encoded total; %lu RTP packets / %lu RTCP packets "
                 "(%lu RTP bytes / %lu RTCP bytes) decoded, %lu RTP packets / %lu RTCP packets (%lu RTP bytes / %lu "
                 "RTCP bytes) encoded in previous %lld.%09ld sec.",
                 static_cast<unsigned long>(t.unprotectedRtpPackets), static_cast<unsigned long>(t.unprotectedRtcpPackets),
                 static_cast<unsigned long>(t.unprotectedRtpBytes), static_cast<unsigned long>(t.unprotectedRtcpBytes),
                 static_cast<unsigned long>(t.protectedRtpPackets), static_cast<unsigned long>(t.protectedRtcpPackets),
                 static_cast<unsigned long>(t.protectedRtpBytes), static_cast<unsigned long>(t.protectedRtcpBytes),
                 static_cast<unsigned long>(Delta(t.unprotectedRtpPackets, r.unprotectedRtpPackets)),
                 static_cast<unsigned long>(Delta(t.unprotectedRtcpPackets, r.unprotectedRtcpPackets)),
                 static_cast<unsigned long>(Delta(t.unprotectedRtpBytes, r.unprotectedRtpBytes)),
                 static_cast<unsigned long>(Delta(t.unprotectedRtcpBytes, r.unprotectedRtcpBytes)),
                 static_cast<unsigned long>(Delta(t.protectedRtpPackets, r.protectedRtpPackets)),
                 static_cast<unsigned long>(Delta(t.protectedRtcpPackets, r.protectedRtcpPackets)),
                 static_cast<unsigned long>(Delta(t.protectedRtpBytes, r.protectedRtpBytes)),
                 static_cast<unsigned long>(Delta(t.protectedRtcpBytes, r.protectedRtcpBytes)),
                 static_cast<long long>(elapsed / 1000000000), static_cast<long>(elapsed % 1000000000));
    stats.reported = stats.total;
    stats.lastReport = now;
}

}  // namespace

KelBool SrtpPlugInInitialize(void) {
    return KelInitTableInitializeEx(initTable, sizeof initTable / sizeof initTable[0], &initCount);
}

void SrtpPlugInUninitialize(void) {
    KelInitTableUninitializeEx(initTable, sizeof initTable / sizeof initTable[0], &initCount);
}

const char *SrtpPlugInErrorText(int status) {
    if (status < 0 || status >= static_cast<int>(sizeof errorTexts / sizeof errorTexts[0])) {
        return "unknown libsrtp error";
    }
    return errorTexts[status];
}

void SrtpStatsCount(SrtpStatsKind kind, KelSizeT bytes) {
    std::lock_guard<std::recursive_mutex> lock(stats.mutex);
    const KelUint32 n = static_cast<KelUint32>(bytes);
    SrtpStatsCounts &t = stats.total;
    switch (kind) {
    case SRTP_STATS_UNPROTECT_RTP:
        ++t.unprotectedRtpPackets;
        t.unprotectedRtpBytes += n;
        break;
    case SRTP_STATS_UNPROTECT_RTCP:
        ++t.unprotectedRtcpPackets;
        t.unprotectedRtcpBytes += n;
        break;
    case SRTP_STATS_PROTECT_RTP:
        ++t.protectedRtpPackets;
        t.protectedRtpBytes += n;
        break;
    case SRTP_STATS_PROTECT_RTCP:
        ++t.protectedRtcpPackets;
        t.protectedRtcpBytes += n;
        break;
    }
    LogSrtpStats();
}

SrtpStatsCounts SrtpStatsGet(void) {
    std::lock_guard<std::recursive_mutex> lock(stats.mutex);
    return stats.total;
}
