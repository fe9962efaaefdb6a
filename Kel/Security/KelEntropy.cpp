/*
 * Builds entropy input from the time of day, the monotonic clock and /dev/urandom, whose
 * descriptor is shared state opened by KelEntropyInitialize. KelEntropyGenerate fills the buffer
 * front to back and fails while that descriptor is closed. On failure the whole buffer is wiped
 * and 0 returned, so a caller cannot mistake a partly filled buffer for usable input.
 */
#include "Kel/Security/KelEntropy.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "Kel/Security/KelSecurityInternal.h"

namespace {

constinit int urandom = -1;  // the random device, open between initialise and uninitialise

KelSizeT Fail(KelUint8 *buffer, KelSizeT length) {
    KelSecurityWipe_(buffer, length);
    return 0;
}

// Reads exactly length bytes; a device that ends early or errs fails.
KelBool ReadFully(int fd, KelUint8 *buffer, KelSizeT length) {
    while (length > 0) {
        const ssize_t n = read(fd, buffer, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of file; treating it as a failure also keeps the loop from spinning
        // without progress.
        if (n <= 0) {
            return false;
        }
        buffer += n;
        length -= static_cast<KelSizeT>(n);
    }
    return true;
}

}  // namespace

KelBool KelEntropyInitialize(void) {
    if (urandom >= 0) {
        return true;
    }
    do {
        urandom = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    } while (urandom < 0 && errno == EINTR);
    return urandom >= 0;
}

void KelEntropyUninitialize(void) {
    if (urandom >= 0) {
        close(urandom);
        urandom = -1;
    }
}

KelSizeT KelEntropyGenerate(KelUint8 *buffer, KelSizeT length) {
    struct timeval now;
    if (length < 8 || gettimeofday(&now, nullptr) != 0) {
        return Fail(buffer, length);
    }
    const KelUint32 timeWords[2] = {static_cast<KelUint32>(now.tv_sec), static_cast<KelUint32>(now.tv_usec)};
    memcpy(buffer, timeWords, sizeof(timeWords));

    struct timespec ticks;
    if (length < 16 || clock_gettime(CLOCK_MONOTONIC, &ticks) != 0) {
        return Fail(buffer, length);
    }
    const KelUint64 tickCount = static_cast<KelUint64>(ticks.tv_sec) * 1000000000u + static_cast<KelUint64>(ticks.tv_nsec);
    memcpy(buffer + 8, &tickCount, sizeof(tickCount));

    // Exactly 16 bytes would hold the two clock values and nothing from the random device, so that
    // length is refused too.
    if (urandom < 0 || length == 16 || !ReadFully(urandom, buffer + 16, length - 16)) {
        return Fail(buffer, length);
    }
    return length;
}
