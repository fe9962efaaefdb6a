// Whether Caps Lock is on: the keyboard's indicator read through XKB on X11;
// false on any other platform or when the server does not tell.
#ifndef SOURCE_TWCAPSLOCK_H
#define SOURCE_TWCAPSLOCK_H

bool TWCapsLockIsOn();

#endif
