/*
 * Moves UTF-8 text into and out of fixed-size record fields without writing or reading past their
 * end.
 */
#include "source/Bridge/TWRecordText.h"

#include <string.h>

void TWRecordTextPut(char *field, size_t fieldSize, const QByteArray &utf8) {
    if (fieldSize == 0) {
        return;
    }
    memset(field, 0, fieldSize);
    size_t length = static_cast<size_t>(utf8.size());
    if (length > fieldSize - 1) {
        // "abcdé" has 6 bytes; in a 6-byte field length 5 points at é's second byte, so it drops
        // to 4.
        length = fieldSize - 1;
        // Back off over continuation bytes so that no character is split.
        while (length > 0 && (static_cast<unsigned char>(utf8[static_cast<int>(length)]) & 0xC0) == 0x80) {
            --length;
        }
    }
    memcpy(field, utf8.constData(), length);
}

QString TWRecordTextGet(const char *field, size_t fieldSize) {
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, fieldSize)));
}
