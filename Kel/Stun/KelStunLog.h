// The log category of the STUN module.
#ifndef KEL_STUN_KELSTUNLOG_H
#define KEL_STUN_KELSTUNLOG_H

#include "Kel/Utils/KelTypes.h"

// "KelStun"; -1 until KelStunLogInit ran (messages before then are dropped).
extern KelInt kelStunLogCategory;

// Registers the category; false when registration fails. Entry of the STUN
// module's init table; it has no uninitialiser.
KelBool KelStunLogInit(void);

#endif
