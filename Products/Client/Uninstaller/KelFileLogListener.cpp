/*
 * Formats log records into a stdio stream and keeps an owned file near its size limit by returning
 * to the start. Both constructors end in Finish, which makes the listener the user data of its
 * core listener, so that OnRecord finds the stream and limits again. OnRecord writes a record
 * whole, flushes it, and only then compares the position with maxSize; highWater remembers how far
 * older text reaches.
 */
#include "Products/Client/Uninstaller/KelFileLogListener.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>

namespace {

// The record writer's sink.
void WriteToFile(void *stream, const char *format, ...) KEL_PRINTF_FORMAT(2, 3);
void WriteToFile(void *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(static_cast<FILE *>(stream), format, args);
    va_end(args);
}

void OnRecord(KelLogListener *core, const KelLogRecord *record) {
    auto *self = static_cast<KelFileLogListener *>(KelLogListenerGetUserData(core));
    KelLogRecordWrite_(record, KelLogListenerIsVerbose(core), false, WriteToFile, self->file);
    // Flushed after each record, so the file is up to date between records.
    std::fflush(self->file);
    if (self->maxSize < 0) {
        return;
    }
    const long position = std::ftell(self->file);
    if (position < 0) {
        return;  // not a seekable file
    }
    // Updated before the limit is tested, so the mark includes the record that passes the limit.
    if (position > self->highWater) {
        self->highWater = static_cast<KelInt32>(position);
    }
    if (position <= self->maxSize) {
        return;
    }
    // Past the limit: blank what is left of older records behind this one,
    // then go on from the start of the file.
    for (long at = position; at < self->highWater; ++at) {
        std::fputc(' ', self->file);
    }
    std::fflush(self->file);
    std::fseek(self->file, 0, SEEK_SET);
}

KelFileLogListener *Finish(KelFileLogListener *listener, FILE *file, KelInt32 maxSize, KelBool owns,
                           KelAllocator *allocator) {
    // On failure an owned file is closed here, because the caller gets null and has nothing to
    // destruct.
    if (KelLogListenerConstruct(&listener->listener, OnRecord, listener, allocator) == nullptr) {
        if (owns) {
            std::fclose(file);
        }
        return nullptr;
    }
    listener->file = file;
    listener->maxSize = maxSize;
    listener->highWater = 0;
    listener->ownsFile = owns;
    return listener;
}

}  // namespace

KelFileLogListener *KelFileLogListenerConstruct(KelFileLogListener *listener, const char *path, KelInt32 maxSize,
                                                KelAllocator *allocator) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    FILE *file = fdopen(fd, "w");
    if (file == nullptr) {
        // Until fdopen succeeds no stream owns the descriptor, so it is closed directly.
        close(fd);
        return nullptr;
    }
    return Finish(listener, file, maxSize, true, allocator);
}

KelFileLogListener *KelFileLogListenerConstructOnStream(KelFileLogListener *listener, FILE *stream,
                                                        KelAllocator *allocator) {
    return Finish(listener, stream, -1, false, allocator);
}

void KelFileLogListenerDestruct(KelFileLogListener *listener) {
    std::fputs("### END ###", listener->file);
    if (listener->ownsFile) {
        std::fclose(listener->file);
    } else {
        std::fflush(listener->file);
    }
    listener->file = nullptr;
    KelLogListenerDestruct(&listener->listener);
}

KelLogListener *KelFileLogListenerGetListener(KelFileLogListener *listener) { return &listener->listener; }

KelBool KelFileLogListenerSetMessageOnly(KelFileLogListener *listener, KelBool messageOnly) {
    // Message-only mode is kept solely as the inverse of the core listener's verbose flag, so the
    // two cannot disagree.
    KelLogListenerSetVerbose(&listener->listener, !messageOnly);
    return true;
}

KelBool KelFileLogListenerGetMessageOnly(const KelFileLogListener *listener) {
    return !KelLogListenerIsVerbose(&listener->listener);
}

KelBool KelFileLogListenerSetMaxSize(KelFileLogListener *listener, KelInt32 maxSize) {
    listener->maxSize = maxSize;
    return true;
}

KelInt32 KelFileLogListenerGetMaxSize(const KelFileLogListener *listener) { return listener->maxSize; }
