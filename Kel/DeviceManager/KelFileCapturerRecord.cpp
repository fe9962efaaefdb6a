/*
 * Turns one record of a frame file into a checked header and a picture buffer. The read takes a
 * line from the file and hands it to the header parser, and it allocates and reads the picture
 * only once the header has passed. The parser relies on a strict decimal reader and on the byte
 * count a format needs. Nothing is kept between calls but the file position, which after a refusal
 * need not be at the start of a record.
 */
#include "Kel/DeviceManager/KelFileCapturerRecord.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A whole decimal number, at most max; false for anything else.
bool Decimal(const char *text, KelSizeT length, KelUint64 max, KelUint64 *out) {
    if (length == 0 || length > 20) {
        return false;
    }
    KelUint64 v = 0;
    for (KelSizeT i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        const KelUint64 digit = static_cast<KelUint64>(text[i] - '0');
        // Tested before multiplying, so v cannot wrap. With max 4294967295 and v 429496729, a
        // digit 5 gives the limit 429496729 and passes; a digit 6 gives 429496728 and is refused.
        if (v > (max - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

// The key is not terminated, so the lengths must match before the bytes are compared; "wid" does
// not pass for "width".
bool Is(const char *key, KelSizeT length, const char *name) {
    return strlen(name) == length && memcmp(key, name, length) == 0;
}

}  // namespace

KelUint64 KelFileCapturerFrameBytes(KelMediaFormat f, KelUint32 width, KelUint32 height) {
    const KelUint64 w = width, h = height;
    // An odd width or height still needs a whole chroma sample, so halves round up: a 5x3 I420
    // picture takes 15 + 2 * 3 * 2 = 27 bytes.
    const KelUint64 cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (f == kelMediaFormat_BGRA || f == kelMediaFormat_RGBA || f == kelMediaFormat_ARGB ||
        f == kelMediaFormat_raw) {
        return 4 * w * h;
    }
    if (f == kelMediaFormat_24BG) {
        return 3 * w * h;
    }
    if (f == kelMediaFormat_YUYV || f == kelMediaFormat_YUY2 || f == kelMediaFormat_yuvs || f == kelMediaFormat_2vuy ||
        f == kelMediaFormat_UYVY || f == kelMediaFormat_HDYC || f == kelMediaFormat_yuv2 || f == kelMediaFormat_yuvu) {
        return 4 * cw * h;
    }
    if (f == kelMediaFormat_I420 || f == kelMediaFormat_YU12 || f == kelMediaFormat_NV12 ||
        f == kelMediaFormat_NV21 || f == kelMediaFormat_420v || f == kelMediaFormat_420f ||
        f == kelMediaFormat_M420) {
        return w * h + 2 * cw * ch;
    }
    return 0;
}

KelBool KelFileCapturerHeaderParse(const char *line, KelFileCapturerHeader *header, KelBool rateAllowed,
                                   const char **why) {
    if (strncmp(line, "version=", 8) != 0) {
        *why = "the line does not begin with \"version=\"";
        return false;
    }
    bool version = false, width = false, height = false, size = false;
    KelFileCapturerHeader h = {0, 0, 0, 0, 0};
    // One piece per turn, ended by a comma or the end of the line. Pieces without '=' and unknown
    // keys are skipped. When a key comes twice the later one counts, even if its value is bad.
    for (const char *piece = line; *piece != '\0';) {
        const char *end = strchr(piece, ',');
        const KelSizeT length = end != nullptr ? static_cast<KelSizeT>(end - piece) : strlen(piece);
        const char *equals = static_cast<const char *>(memchr(piece, '=', length));
        if (equals != nullptr) {
            const KelSizeT keyLength = static_cast<KelSizeT>(equals - piece);
            const char *value = equals + 1;
            const KelSizeT valueLength = length - keyLength - 1;
            KelUint64 v = 0;
            if (Is(piece, keyLength, "version")) {
                // Any number will do: the version must be one, but it is not compared with
                // anything.
                version = Decimal(value, valueLength, UINT32_MAX, &v);
            } else if (Is(piece, keyLength, "format")) {
                char text[5] = {0, 0, 0, 0, 0};
                memcpy(text, value, valueLength < 4 ? valueLength : 4);
                KelMediaFormatConstructFromCStr(&h.format, text);
            } else if (Is(piece, keyLength, "width")) {
                width = Decimal(value, valueLength, UINT32_MAX, &v);
                // A bad number leaves v at 0 and the flag false, so the record is refused below.
                h.width = static_cast<KelUint32>(v);
            } else if (Is(piece, keyLength, "height")) {
                height = Decimal(value, valueLength, UINT32_MAX, &v);
                h.height = static_cast<KelUint32>(v);
            } else if (Is(piece, keyLength, "interval")) {
                h.interval = Decimal(value, valueLength, INT64_MAX, &v) ? static_cast<KelInt64>(v) : 0;
            } else if (Is(piece, keyLength, "rate") && rateAllowed) {
                // Rounded to the nearest nanosecond.
                h.interval = Decimal(value, valueLength, UINT32_MAX, &v) && v != 0
                                 ? static_cast<KelInt64>((1000000000ULL + v / 2) / v)
                                 : 0;
            } else if (Is(piece, keyLength, "size")) {
                size = Decimal(value, valueLength, UINT32_MAX, &v);
                h.size = static_cast<KelUint32>(v);
            }
        }
        piece += length;
        if (*piece == ',') {
            ++piece;
        }
    }
    if (!version || !width || !height || !size) {
        *why = "version, width, height or size is missing";
        return false;
    }
    if (h.width == 0 || h.height == 0) {
        *why = "the picture is empty";
        return false;
    }
    // The interval is 0 here when no key gave one, when its value was bad, or when a rate above
    // 2000000000 came out as 0 ns.
    if (h.interval <= 0) {
        *why = "there is no frame interval";
        return false;
    }
    if (h.size == 0 || h.size > kelFileCapturerMaxFrameBytes) {
        *why = "the size is 0 or above 64 MiB";
        return false;
    }
    if (h.size < KelFileCapturerFrameBytes(h.format, h.width, h.height)) {
        *why = "the size does not hold the picture";
        return false;
    }
    *header = h;
    return true;
}

KelFileCapturerReadResult KelFileCapturerRecordRead(FILE *file, KelAllocator *allocator,
                                                    KelFileCapturerHeader *header, KelUint8 **data,
                                                    const char **why) {
    // Room for 99 characters, the newline and the terminator, so a line that fills the buffer
    // without a newline is too long.
    char line[kelFileCapturerMaxLine + 2];
    if (fgets(line, sizeof line, file) == nullptr) {
        *why = "the file ends";
        return KEL_FILE_CAPTURER_READ_END;
    }
    KelSizeT length = strlen(line);
    if (length == 0 || line[length - 1] != '\n') {
        // A missing newline is let through only at the end of the file; the picture read then
        // fails, as size is above 0.
        if (feof(file) == 0 || length == kelFileCapturerMaxLine + 1) {
            *why = "the header line is longer than 99 characters";
            return KEL_FILE_CAPTURER_READ_REFUSED;
        }
    } else {
        line[--length] = '\0';
    }
    // Lines ending in CR LF are taken too, but the CR uses up one of the 99 characters.
    if (length > 0 && line[length - 1] == '\r') {
        line[--length] = '\0';
    }
    if (!KelFileCapturerHeaderParse(line, header, true, why)) {
        return KEL_FILE_CAPTURER_READ_REFUSED;
    }
    // From here on *header is filled even if the record is refused; *data is set only on OK.
    auto *bytes = static_cast<KelUint8 *>(KelAllocatorAllocate(allocator, header->size));
    if (bytes == nullptr) {
        *why = "no memory for the picture";
        return KEL_FILE_CAPTURER_READ_REFUSED;
    }
    if (fread(bytes, 1, header->size, file) != header->size) {
        KelAllocatorDeallocate(allocator, bytes, header->size);
        *why = "the picture is cut short";
        return KEL_FILE_CAPTURER_READ_REFUSED;
    }
    *data = bytes;
    return KEL_FILE_CAPTURER_READ_OK;
}
