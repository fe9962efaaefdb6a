/*
 * Rewrites the text in place to its digits, "12-34" to "1234", after checking the length with the
 * other characters still counted.
 */
#include "source/Widgets/TWIntValidator.h"

#include <utility>

QValidator::State TWIntValidator::validate(QString &text, int &) const {
    if (text.isEmpty()) {
        return Acceptable;
    }
    if (text.size() > kMaxLength) {
        return Invalid;
    }
    QString digits;
    for (const QChar c : std::as_const(text)) {
        if (c.isDigit()) {
            digits.append(c);
        }
    }
    text = digits;
    return Acceptable;
}
