// The validator of short numeric fields (the room PINs): an empty text is
// fine, more than 10 characters are refused, anything else keeps only its
// digits.
#ifndef SOURCE_TWINTVALIDATOR_H
#define SOURCE_TWINTVALIDATOR_H

#include <QValidator>

class TWIntValidator : public QValidator {
    Q_OBJECT

  public:
    explicit TWIntValidator(QObject *parent = nullptr) : QValidator(parent) {}

    // Removes every character that is not a decimal digit (the cursor stays).
    State validate(QString &text, int &position) const override;

    static constexpr int kMaxLength = 10;
};

#endif
