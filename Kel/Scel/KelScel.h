// The capability description binding: start and stop of its module. The
// records and their operations are generated from Schema/KelScel.xsd into
// "Kel/Scel/KelScelSchema.h".
#ifndef KEL_SCEL_KELSCEL_H
#define KEL_SCEL_KELSCEL_H

#include "Kel/Scel/KelScelSchema.h"
#include "Kel/Utils/KelTypes.h"

// Reference counted: the first call runs the Utils, Os and Xml initialisers
// in that order; true on success.
KelBool KelScelInitialize(void);
// The last release runs the uninitialisers in reverse order.
void KelScelUninitialize(void);

#endif
