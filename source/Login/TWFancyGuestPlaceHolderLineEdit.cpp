/*
 * Shows the focus state through the frame image: each focus change replaces the whole style sheet
 * of the field, then passes the event to the base class so that its own focus handling still runs.
 */
#include "source/Login/TWFancyGuestPlaceHolderLineEdit.h"

void TWFancyGuestPlaceHolderLineEdit::focusInEvent(QFocusEvent *event) {
    setStyleSheet(
        "QLineEdit {color : #000000;border-image: url(:/images/GuestLogin/login_guest_input_active.png) 5 5 5 5 "
        "stretch stretch;}");
    TWFancyPlaceHolderLineEdit::focusInEvent(event);
}

void TWFancyGuestPlaceHolderLineEdit::focusOutEvent(QFocusEvent *event) {
    setStyleSheet(
        "QLineEdit {color : #000000;border-image: url(:/images/GuestLogin/login_guest_input.png) 5 5 5 5 stretch "
        "stretch;}");
    TWFancyPlaceHolderLineEdit::focusOutEvent(event);
}
