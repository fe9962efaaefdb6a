/*
 * Scans a text once and copies it to the output, putting the mask in place of values that follow
 * secret names. The scanner recognises elements, line-start headers and key or attribute
 * assignments, and asks the suffix test about each candidate name. Unchanged text is not copied at
 * once: it collects between two positions, the end of what is already handled and the scan
 * position, and is flushed when a value is masked or the text ends. The first failed append stops
 * the scan and becomes the result.
 */
#include "Kel/Utils/KelRedact.h"

namespace {

// Entries must be lower case, because only the name's characters are lowered before the
// comparison.
constexpr const char *secretSuffixes[] = {"password", "passwd", "pak",           "pak2",      "token",
                                          "pin",      "cookie", "userpass",      "authorization",
                                          "passphrase", "challengeresponse"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

// Where the value that follows a secret name ends: at the first character
// of stop, or the end of the text.
KelSizeT ValueEnd(const char *text, KelSizeT from, KelSizeT length, const char *stop) {
    for (KelSizeT i = from; i < length; ++i) {
        for (const char *s = stop; *s != '\0'; ++s) {
            if (text[i] == *s) {
                return i;
            }
        }
    }
    return length;
}

// Remembers the first failed append in ok; later calls then do nothing, so out keeps a plain
// prefix.
struct Copier {
    KelString *out;
    const char *text;
    bool ok = true;

    void Copy(KelSizeT from, KelSizeT to) {
        if (ok && to > from) {
            ok = KelStringAppendCStrLen(out, text + from, to - from) != nullptr;
        }
    }
    void Mask() {
        if (ok) {
            ok = KelStringAppendCStr(out, kelRedactMask) != nullptr;
        }
    }
};

KelSizeT SkipSpaces(const char *text, KelSizeT i, KelSizeT length) {
    while (i < length && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    return i;
}

}  // namespace

KelBool KelRedactIsSecretName(const char *name, KelSizeT length) {
    // Searching from the end finds the last colon, so a:b:Pin is tested as Pin.
    for (KelSizeT i = length; i > 0; --i) {
        if (name[i - 1] == ':') {  // a namespace prefix
            name += i;
            length -= i;
            break;
        }
    }
    for (const char *suffix : secretSuffixes) {
        KelSizeT n = 0;
        while (suffix[n] != '\0') {
            ++n;
        }
        // Without this check length - n would wrap for names shorter than the suffix.
        if (n > length) {
            continue;
        }
        bool match = true;
        for (KelSizeT k = 0; k < n && match; ++k) {
            match = Lower(name[length - n + k]) == suffix[k];
        }
        if (match) {
            return true;
        }
    }
    return false;
}

KelBool KelRedactAppend(KelString *out, const char *text, KelSizeT length) {
    Copier c{out, text};
    // Advancing this past a value without copying is what leaves the value out.
    KelSizeT copied = 0;  // text before this is in out
    KelSizeT i = 0;
    bool lineStart = true;
    while (i < length && c.ok) {
        const char ch = text[i];
        if (ch == '\n' || ch == '\r') {
            lineStart = true;
            ++i;
            continue;
        }
        // A colon counts as a name character only inside element names; elsewhere it ends a name,
        // so that a header's name stops before it.
        if (!IsNameChar(ch) || ch == ':') {
            if (ch == '<' && i + 1 < length && IsNameChar(text[i + 1])) {
                // An element: <[prefix:]Name attributes...>value<
                KelSizeT nameEnd = i + 1;
                while (nameEnd < length && IsNameChar(text[nameEnd])) {
                    ++nameEnd;
                }
                // Attributes are skipped up to the closing bracket. If there is none, tagEnd
                // equals length and the text is scanned as ordinary characters.
                const KelSizeT tagEnd = ValueEnd(text, nameEnd, length, ">");
                // A self-closing tag has no value to mask. <a:Pin>12</a:Pin> becomes
                // <a:Pin>***</a:Pin>.
                if (tagEnd < length && text[tagEnd - 1] != '/' &&
                    KelRedactIsSecretName(text + i + 1, nameEnd - i - 1)) {
                    const KelSizeT valueEnd = ValueEnd(text, tagEnd + 1, length, "<");
                    c.Copy(copied, tagEnd + 1);
                    if (valueEnd > tagEnd + 1) {
                        c.Mask();
                    }
                    copied = valueEnd;
                    i = valueEnd;
                    lineStart = false;
                    continue;
                }
            }
            // Leading blanks keep the line start, so an indented header is still recognised; any
            // other character ends it.
            lineStart = lineStart && (ch == ' ' || ch == '\t');
            ++i;
            continue;
        }
        // A name: a header (at a line's start, followed by ':'), a key
        // (followed by '='), an attribute (followed by '="' or "='").
        const KelSizeT start = i;
        KelSizeT end = i;
        while (end < length && IsNameChar(text[end]) && text[end] != ':') {
            ++end;
        }
        KelSizeT after = SkipSpaces(text, end, length);
        const bool secret = KelRedactIsSecretName(text + start, end - start);
        // Line start is required so that a secret word before a colon in mid-line is not taken for
        // a header. The value runs to the line's end: "Cookie: a=b" becomes "Cookie: ***".
        if (secret && lineStart && after < length && text[after] == ':') {
            const KelSizeT valueStart = SkipSpaces(text, after + 1, length);
            const KelSizeT valueEnd = ValueEnd(text, valueStart, length, "\r\n");
            c.Copy(copied, valueStart);
            if (valueEnd > valueStart) {
                c.Mask();
            }
            copied = valueEnd;
            // Scanning resumes at the line break itself, which sets lineStart again for the next
            // header.
            i = valueEnd;
        } else if (secret && after < length && text[after] == '=') {
            KelSizeT valueStart = SkipSpaces(text, after + 1, length);
            // The null character stands for a missing value when the text ends after the equals
            // sign.
            const char quote = valueStart < length ? text[valueStart] : '\0';
            KelSizeT valueEnd;
            if (quote == '"' || quote == '\'') {
                ++valueStart;
                // A quoted value ends only at the same quote, so blanks and the other quote kind
                // stay inside it.
                const char stop[2] = {quote, '\0'};
                valueEnd = ValueEnd(text, valueStart, length, stop);
            } else {
                // Unquoted values end at a list separator, blank or bracket: pin=12&x=1 becomes
                // pin=***&x=1.
                valueEnd = ValueEnd(text, valueStart, length, "&; \t\r\n,>");
            }
            c.Copy(copied, valueStart);
            if (valueEnd > valueStart) {
                c.Mask();
            }
            copied = valueEnd;
            i = valueEnd;
        } else {
            i = end == start ? start + 1 : end;
        }
        lineStart = false;
    }
    // Flushes the tail after the last masked value; it adds nothing if that value ended the text.
    c.Copy(copied, length);
    return c.ok;
}
