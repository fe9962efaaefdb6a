// The session signalling documents' binding ("commands" and "replies"):
// start and stop of its module. The records and their operations are
// generated from Schema/KelScip.xsd into "Kel/Scip/KelScipSchema.h".
#ifndef KEL_SCIP_KELSCIP_H
#define KEL_SCIP_KELSCIP_H

#include "Kel/Scip/KelScipSchema.h"
#include "Kel/Utils/KelTypes.h"

// Reference counted: the first call runs the Utils, Os, Xml and capability
// description initialisers in that order; true on success.
KelBool KelScipInitialize(void);
// The last release runs the uninitialisers in reverse order.
void KelScipUninitialize(void);

#endif
