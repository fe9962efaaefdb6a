#include "Kel/Os/KelFile.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "Kel/Os/KelLog.h"

namespace {

// The module's log category, registered by the start with the log module
// its caller runs; -1 before. The module holds no reference of the log
// module, so the log module may stop (and, started again, give the index to
// another name): the index is used only while it still names "KelFile".
std::atomic<KelInt> fileCategory{-1};

KelInt FileCategory() {
    const KelInt category = fileCategory.load(std::memory_order_relaxed);
    const char *name = category >= 0 ? KelLogCategoryGetName(category) : nullptr;
    return name != nullptr && std::strcmp(name, "KelFile") == 0 ? category : -1;
}

// The operating system's text for an error number.
struct ErrorText {
    char text[128];
    explicit ErrorText(int error) {
        // The GNU strerror_r may return a static text instead of filling ours.
        const char *s = strerror_r(error, text, sizeof text);
        if (s != text) {
            snprintf(text, sizeof text, "%s", s);
        }
    }
};

void *Address(KelFile *file) { return static_cast<void *>(file); }

// The platform mode for a valid mode bit set, else null.
const char *PlatformMode(KelUint mode) {
    switch (mode) {
        case 1:
            return "r";
        case 2:
            return "w";
        case 3:
            return "r+";
        case 6:
            return "a";
        case 7:
            return "a+";
        case 9:
            return "rb";
        case 10:
            return "wb";
        case 11:
            return "rb+";
        case 14:
            return "ab";
        case 15:
            return "ab+";
        default:
            return nullptr;
    }
}

KelBool DoFileOpen(KelFile *file, const char *path, KelUint mode) {
    const char *platformMode = PlatformMode(mode);
    FILE *stream = nullptr;
    if (platformMode) {
        stream = fopen(path, platformMode);
    } else {
        errno = EINVAL;
    }
    if (!stream) {
        KEL_LOG_ERROR(FileCategory(), "Error opening file %s: %s", path, ErrorText(errno).text);
        return false;
    }
    file->stream = stream;
    return true;
}

KelBool DoFileClose(KelFile *file) {
    FILE *stream = file->stream;
    file->stream = nullptr;
    if (fclose(stream) != 0) {
        KEL_LOG_ERROR(FileCategory(), "Error closing file %p: %s", Address(file), ErrorText(errno).text);
        return false;
    }
    return true;
}

KelFile standardIn{nullptr};
KelFile standardOut{nullptr};
KelFile standardError{nullptr};

void SetUpStandardFiles() {
    static std::once_flag once;
    std::call_once(once, [] {
        standardIn.stream = stdin;
        standardOut.stream = stdout;
        standardError.stream = stderr;
    });
}

}  // namespace

KelFile *KelFileConstructDefault(KelFile *file) {
    file->stream = nullptr;
    return file;
}

KelFile *KelFileConstruct(KelFile *file, const char *path, KelUint mode) {
    file->stream = nullptr;
    return DoFileOpen(file, path, mode) ? file : nullptr;
}

KelBool KelFileOpen(KelFile *file, const char *path, KelUint mode) {
    if (file->stream) {
        return false;
    }
    return DoFileOpen(file, path, mode);
}

KelBool KelFileClose(KelFile *file) {
    if (!file->stream) {
        return false;
    }
    return DoFileClose(file);
}

KelBool KelFileDestruct(KelFile *file) { return KelFileClose(file); }

KelSizeT KelFileRead(KelFile *file, void *buffer, KelSizeT size) {
    if (!file->stream) {
        KEL_LOG_ERROR(FileCategory(), "Attempt to read from closed file %p", Address(file));
        return 0;
    }
    KelSizeT n = fread(buffer, 1, size, file->stream);
    if (n < size && ferror(file->stream)) {
        KEL_LOG_ERROR(FileCategory(), "Error reading from file %p: %s", Address(file), ErrorText(errno).text);
    }
    return n;
}

char *KelFileReadCStr(KelFile *file, char *buffer, KelSizeT size, const char *delimiters, KelUint flags) {
    if (!file->stream) {
        KEL_LOG_ERROR(FileCategory(), "Attempt to read from closed file %p", Address(file));
        return nullptr;
    }
    if (size == 0) {
        KEL_LOG_ERROR(FileCategory(), "A string of size 0 is invalid");
        return nullptr;
    }
    KelSizeT pos = 0;
    for (;;) {
        int c = fgetc(file->stream);
        if (c == EOF) {
            // The caller gets null, but never an unterminated buffer.
            buffer[pos] = '\0';
            return nullptr;
        }
        bool delimiter = c == 0 || strchr(delimiters, c) != nullptr;
        if (delimiter && !(flags & kelFileReadCStrKeepDelimiter)) {
            buffer[pos] = '\0';
            return buffer;
        }
        // Once the buffer is full, later bytes overwrite its last position,
        // which the terminator finally takes.
        buffer[pos] = static_cast<char>(c);
        if (pos < size - 1) {
            ++pos;
        }
        if (delimiter) {
            buffer[pos] = '\0';
            return buffer;
        }
    }
}

KelSizeT KelFileWrite(KelFile *file, const void *data, KelSizeT size) {
    if (!file->stream) {
        KEL_LOG_ERROR(FileCategory(), "Attempt to write to closed file %p", Address(file));
        return 0;
    }
    KelSizeT n = fwrite(data, 1, size, file->stream);
    if (n < size && ferror(file->stream)) {
        KEL_LOG_ERROR(FileCategory(), "Error writing to file %p: %s", Address(file), ErrorText(errno).text);
    }
    return n;
}

KelInt KelFilePrintf(KelFile *file, const char *format, ...) {
    if (!file->stream) {
        KEL_LOG_ERROR(FileCategory(), "Attempt to write to closed file %p", Address(file));
        return 0;
    }
    va_list args;
    va_start(args, format);
    int n = vfprintf(file->stream, format, args);
    va_end(args);
    if (n < 0 && ferror(file->stream)) {
        KEL_LOG_ERROR(FileCategory(), "Error writing to file %p: %s", Address(file), ErrorText(errno).text);
    }
    return n;
}

KelInt64 KelFileGetPosition(KelFile *file) {
    if (!file->stream) {
        KEL_LOG_ERROR(FileCategory(), "Attempt to get position of closed file %p", Address(file));
        return -1;
    }
    off_t position = ftello(file->stream);
    if (position < 0) {
        KEL_LOG_ERROR(FileCategory(), "Error getting position of file %p: %s", Address(file), ErrorText(errno).text);
        return -1;
    }
    return position;
}

KelBool KelFileSetPosition(KelFile *file, KelInt64 position) {
    if (!file->stream) {
        KEL_LOG_ERROR(FileCategory(), "Attempt to set position of closed file %p", Address(file));
        return false;
    }
    if (position < 0) {
        KEL_LOG_ERROR(FileCategory(), "Attempt to set position of file %p to invalid pos %lld", Address(file),
                      static_cast<long long>(position));
        return false;
    }
    if (fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) != 0) {
        KEL_LOG_ERROR(FileCategory(), "Error setting position of file %p: %s", Address(file), ErrorText(errno).text);
        return false;
    }
    return true;
}

KelBool KelFileAtEof(KelFile *file) { return file->stream && feof(file->stream); }

KelInt64 KelFileGetSize(KelFile *file) {
    if (!file->stream) {
        return 0;
    }
    KelInt64 position = KelFileGetPosition(file);
    if (position < 0) {
        return -1;
    }
    if (fseeko(file->stream, 0, SEEK_END) != 0) {
        KEL_LOG_ERROR(FileCategory(), "Error setting position of file %p: %s", Address(file), ErrorText(errno).text);
        return -1;
    }
    KelInt64 size = KelFileGetPosition(file);
    KelFileSetPosition(file, position);
    return size;
}

KelBool KelFileFlush(KelFile *file) {
    if (!file->stream) {
        return false;
    }
    if (fflush(file->stream) != 0) {
        KEL_LOG_ERROR(FileCategory(), "Error flushing file %p: %s", Address(file), ErrorText(errno).text);
        return false;
    }
    return true;
}

KelFile *KelFileGetStdin(void) {
    SetUpStandardFiles();
    return &standardIn;
}

KelFile *KelFileGetStdout(void) {
    SetUpStandardFiles();
    return &standardOut;
}

KelFile *KelFileGetStderr(void) {
    SetUpStandardFiles();
    return &standardError;
}

KelBool KelFileInitialize(void) {
    const KelInt category = KelLogRegisterCategory("KelFile", "File input and output");
    if (category == -1) {
        return false;
    }
    fileCategory.store(category, std::memory_order_relaxed);
    SetUpStandardFiles();
    return true;
}

void KelFileUninitialize(void) {}
