// Texts in the fixed-size fields of the client library's records: written
// zero-filled with a byte bound one less than the field, and cut only on a
// whole UTF-8 character; read up to the first zero or the field's end.
#ifndef SOURCE_TWRECORDTEXT_H
#define SOURCE_TWRECORDTEXT_H

#include <stddef.h>

#include <QByteArray>
#include <QString>

// Copies at most fieldSize - 1 bytes of the UTF-8 text and zero-fills the rest.
void TWRecordTextPut(char *field, size_t fieldSize, const QByteArray &utf8);
inline void TWRecordTextPut(char *field, size_t fieldSize, const QString &text) {
    TWRecordTextPut(field, fieldSize, text.toUtf8());
}
QString TWRecordTextGet(const char *field, size_t fieldSize);
// At most bound bytes of the text in a field array (cut on a whole character);
// the field is zero-filled, so the text ends with a zero.
template <size_t N>
void TWRecordTextPutBounded(char (&field)[N], const QString &text, size_t bound = N - 1) {
    TWRecordTextPut(field, (bound < N - 1 ? bound : N - 1) + 1, text);
}

#define TW_RECORD_PUT(field, text) TWRecordTextPut((field), sizeof(field), (text))
#define TW_RECORD_GET(field) TWRecordTextGet((field), sizeof(field))

#endif
