// The ICE module: its start-up and its log category.
#ifndef KEL_ICE_KELICE_H
#define KEL_ICE_KELICE_H

#include "Kel/Utils/KelTypes.h"

// "KelIce"; -1 until KelIceInitialize ran.
extern KelInt kelIceLogCategory;

// Reference counted: the first call starts the utilities and the Os layer,
// then registers the log category; false (with what was started undone) when
// a step fails.
KelBool KelIceInitialize(void);
void KelIceUninitialize(void);

#endif
