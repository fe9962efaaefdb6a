// The fancy field of the guest-join and room-PIN forms: its frame image
// follows the focus.
#ifndef SOURCE_TWFANCYGUESTPLACEHOLDERLINEEDIT_H
#define SOURCE_TWFANCYGUESTPLACEHOLDERLINEEDIT_H

#include "source/Widgets/TWFancyPlaceHolderLineEdit.h"

class TWFancyGuestPlaceHolderLineEdit : public TWFancyPlaceHolderLineEdit {
    Q_OBJECT

  public:
    explicit TWFancyGuestPlaceHolderLineEdit(QWidget *parent = nullptr) : TWFancyPlaceHolderLineEdit(parent) {}

  protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
};

#endif
