// The signalling value types' module: start and stop.
#ifndef KEL_SIGNALING_KELSIGNALING_H
#define KEL_SIGNALING_KELSIGNALING_H

#include "Kel/Utils/KelTypes.h"

// Reference counted: the first call runs the Utils, Os and Transport
// initialisers in that order; true on success.
KelBool KelSignalingInitialize(void);
// The last release runs the uninitialisers in reverse order.
void KelSignalingUninitialize(void);

#endif
