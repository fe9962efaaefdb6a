// Appending to a string on the hot paths of the XML reader and writers: in
// place while the owned block has room, else through KelStringAppendCStrLen.
// The bytes must not lie inside the string itself.
#ifndef KEL_XML_KELXMLAPPEND_H
#define KEL_XML_KELXMLAPPEND_H

#include <cstring>

#include "Kel/Utils/KelString.h"

inline KelBool KelXmlAppend_(KelString *s, const char *bytes, KelSizeT n) {
    if (s->capacity != 0 && n <= s->capacity - s->length) {
        if (n != 0) {
            std::memcpy(s->text + s->length, bytes, n);
            s->length += n;
            s->text[s->length] = '\0';
        }
        return true;
    }
    return n == 0 || KelStringAppendCStrLen(s, bytes, n) != nullptr;
}

inline KelBool KelXmlAppendChar_(KelString *s, char c) {
    if (s->length < s->capacity) {
        s->text[s->length++] = c;
        s->text[s->length] = '\0';
        return true;
    }
    return KelStringAppendChar(s, c) != nullptr;
}

#endif
