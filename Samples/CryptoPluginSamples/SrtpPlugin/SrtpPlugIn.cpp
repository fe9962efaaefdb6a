/*
 * Runs an ordered start-up table that ends by putting this module's AES and HMAC types into
 * libsrtp, and keeps running totals of SRTP traffic. Start and stop walk the same table with one
 * shared count, so each successful start needs its matching stop. Packet threads call
 * SrtpStatsCount, which adds to the totals without a lock and takes the mutex only when a log line
 * looks due. LogSrtpStats then writes the totals and their growth since the snapshot kept from the
 * last line.
 */
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

#include <srtp2/srtp.h>

#include <atomic>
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

// Indexed by the numeric libsrtp status, so the order must follow srtp_err_status_t from
// srtp_err_status_ok at 0: index 7 is the authentication failure, 9 and 10 are the two replay
// failures. A text inserted or dropped in the middle would shift the message of every later code.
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

// Every protected and unprotected packet counts here, on the threads of all
// sessions: the counts are words added to alone, and the mutex is taken only
// for the statistics line, when its second has come.
struct Stats {
    std::mutex mutex;  // the line: reported and the report itself
    // Plain words, so that the struct can be copied and returned by value. Once packets flow they
    // may be touched only through std::atomic_ref, as Add, Read and SrtpStatsInit do.
    SrtpStatsCounts total{};
    // The totals as of the last line written; read and replaced only under the mutex.
    SrtpStatsCounts reported{};
    // The monotonic time of the last line, or of the first count when no line has been written;
    // KEL_TIME_INFINITE means nothing has been counted yet. It is atomic because SrtpStatsCount
    // looks at it before taking the mutex, but it is stored only with the mutex held.
    std::atomic<KelTime> lastReport{KEL_TIME_INFINITE};
};
Stats stats;

// Relaxed order is enough: no other data is published through a count, and the addition itself
// loses nothing between threads.
void Add(KelUint32 *count, KelUint32 n) { std::atomic_ref<KelUint32>(*count).fetch_add(n, std::memory_order_relaxed); }
KelUint32 Read(KelUint32 *count) { return std::atomic_ref<KelUint32>(*count).load(std::memory_order_relaxed); }

// Loads the words one after another, not at one instant: a packet being counted meanwhile may show
// in the packet count and not yet in the bytes. The initialiser is positional and must keep the
// field order of SrtpStatsCounts.
SrtpStatsCounts ReadTotal() {
    SrtpStatsCounts &t = stats.total;
    return SrtpStatsCounts{Read(&t.unprotectedRtpPackets), Read(&t.unprotectedRtcpPackets),
                           Read(&t.unprotectedRtpBytes), Read(&t.unprotectedRtcpBytes),
                           Read(&t.protectedRtpPackets), Read(&t.protectedRtcpPackets),
                           Read(&t.protectedRtpBytes), Read(&t.protectedRtcpBytes)};
}

KelBool LogInit(void) {
    kelSrtpPlugInLogCategory = KelLogRegisterCategory("SrtpPlugIn", "Plug-in for Secure RTP");
    return kelSrtpPlugInLogCategory != -1;
}

KelBool SrtpStatsInit(void) {
    std::lock_guard<std::mutex> lock(stats.mutex);
    SrtpStatsCounts &t = stats.total;
    for (KelUint32 *count : {&t.unprotectedRtpPackets, &t.unprotectedRtcpPackets, &t.unprotectedRtpBytes,
                             &t.unprotectedRtcpBytes, &t.protectedRtpPackets, &t.protectedRtcpPackets,
                             &t.protectedRtpBytes, &t.protectedRtcpBytes}) {
        std::atomic_ref<KelUint32>(*count).store(0, std::memory_order_relaxed);
    }
    // Cleared together with the totals; an old snapshot subtracted from fresh counts would wrap to
    // a huge difference in the next line.
    stats.reported = {};
    stats.lastReport.store(KEL_TIME_INFINITE, std::memory_order_relaxed);
    return true;
}

void SrtpStatsUninit(void) {}

KelBool SrtpPlugInsInit(void) { return true; }

KelBool LibSrtpInit(void) {
    // Has to come first: it loads libsrtp's built-in types, and the calls below replace entries
    // that already exist.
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
        // libsrtp runs the type's test vectors before accepting it, so a wrong AES result shows up
        // here as a failed start. It also keeps the pointer, which is why the types are objects of
        // static lifetime.
        status = srtp_replace_cipher_type(c.type, c.id);
        if (status != srtp_err_status_ok) {
            KEL_LOG_ERROR(kelSrtpPlugInLogCategory,
                          "Error replacing crypto_kernel AES_ICM with talvo_aes_icm: %s (err #%d)",
                          SrtpPlugInErrorText(status), status);
            // libsrtp is already up here, so it is shut down before reporting failure; otherwise
            // its kernel would stay initialised, perhaps with only one of the ciphers replaced.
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

// Order matters. LogInit precedes LibSrtpInit because that logs to the category, and the Kel
// modules come before it because libsrtp's self-tests already run our AES and HMAC code.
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

// Unsigned subtraction stays right across one wrap of a count: now 5 and then 4294967290 give 11.
// It holds as long as a count grows by less than 2^32 between two lines.
KelUint32 Delta(KelUint32 now, KelUint32 then) { return now - then; }

// Whether the statistics line is due at now: the first count starts its
// second, a count a second or more after the last line writes the next.
bool ReportDue(KelTime last, KelTime now) { return last == KEL_TIME_INFINITE || now - last >= 1000000000; }

// Under the statistics mutex; the second is looked at again, since another
// thread may have written the line since the caller looked.
void LogSrtpStats(KelTime now) {
    const KelTime last = stats.lastReport.load(std::memory_order_relaxed);
    if (!ReportDue(last, now)) {
        return;
    }
    // The first count only starts the clock. The snapshot stays at zero, so that packet is still
    // included in the first line: counts at 0 s, 0.4 s and 1 s write one line, at 1 s, reporting
    // three packets.
    if (last == KEL_TIME_INFINITE) {
        stats.lastReport.store(now, std::memory_order_relaxed);
        return;
    }
    // In nanoseconds, and often more than a second, since a line is written only when a packet
    // arrives. The log call splits it into seconds and a nine-digit fraction: 1250000000 prints as
    // 1.250000000.
    const KelTime elapsed = now - last;
    const SrtpStatsCounts t = ReadTotal();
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
    // Stores the values just printed instead of reading the totals again, so packets counted
    // during the logging fall into the next line and none are skipped.
    stats.reported = t;
    stats.lastReport.store(now, std::memory_order_relaxed);
}

}  // namespace

KelBool SrtpPlugInInitialize(void) {
    return KelInitTableInitializeEx(initTable, sizeof initTable / sizeof initTable[0], &initCount);
}

void SrtpPlugInUninitialize(void) {
    KelInitTableUninitializeEx(initTable, sizeof initTable / sizeof initTable[0], &initCount);
}

const char *SrtpPlugInErrorText(int status) {
    // Covers negative values and codes beyond the table, so a status newer than these texts still
    // yields a printable string.
    if (status < 0 || status >= static_cast<int>(sizeof errorTexts / sizeof errorTexts[0])) {
        return "unknown libsrtp error";
    }
    return errorTexts[status];
}

void SrtpStatsCount(SrtpStatsKind kind, KelSizeT bytes) {
    const KelUint32 n = static_cast<KelUint32>(bytes);
    SrtpStatsCounts &t = stats.total;
    switch (kind) {
    case SRTP_STATS_UNPROTECT_RTP:
        Add(&t.unprotectedRtpPackets, 1);
        Add(&t.unprotectedRtpBytes, n);
        break;
    case SRTP_STATS_UNPROTECT_RTCP:
        Add(&t.unprotectedRtcpPackets, 1);
        Add(&t.unprotectedRtcpBytes, n);
        break;
    case SRTP_STATS_PROTECT_RTP:
        Add(&t.protectedRtpPackets, 1);
        Add(&t.protectedRtpBytes, n);
        break;
    case SRTP_STATS_PROTECT_RTCP:
        Add(&t.protectedRtcpPackets, 1);
        Add(&t.protectedRtcpBytes, n);
        break;
    }
    const KelTime now = KelTimeGetCurrentMonotonicTime();
    // A cheap look without the lock, so most packets never touch the mutex. Several threads may
    // pass it in the same moment; LogSrtpStats decides again under the lock and lets one of them
    // write.
    if (ReportDue(stats.lastReport.load(std::memory_order_relaxed), now)) {
        std::lock_guard<std::mutex> lock(stats.mutex);
        LogSrtpStats(now);
    }
}

SrtpStatsCounts SrtpStatsGet(void) { return ReadTotal(); }
