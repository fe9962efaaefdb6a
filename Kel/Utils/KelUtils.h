// The utility library as a module: the library version and the default motion
// profiles, started and stopped through the module's init table.
#ifndef KEL_UTILS_KELUTILS_H
#define KEL_UTILS_KELUTILS_H

#include "Kel/Utils/KelTypes.h"

// Reference-counted start and stop of the module; only the first start and
// the last stop run the table.
KelBool KelUtilsInitialize(void);
void KelUtilsUninitialize(void);

// The packed library version (see KelVersion); 0 while the module has never run.
KelUint32 KelUtilsGetVersion(void);

// Entries of the module's table.
KelBool KelUtilsInitialize_(void);
void KelUtilsUninitialize_(void);

#endif
