// The join button of the guest room-link window: a popover button of its own
// class (its users set its text and enabled flag and take its clicks).
#ifndef SOURCE_TWGUESTLOGINBUTTON_H
#define SOURCE_TWGUESTLOGINBUTTON_H

#include "source/Contacts/TWPopoverButton.h"

class TWGuestLoginButton : public TWPopoverButton {
    Q_OBJECT

  public:
    explicit TWGuestLoginButton(QWidget *parent = nullptr) : TWPopoverButton(parent) {}
};

#endif
