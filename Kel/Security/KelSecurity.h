// The security module: initialises the kernel's primitives with their
// self-tests, the entropy source and the secure random generator. It starts
// itself when the program is loaded and releases that reference at exit;
// other modules take further references.
#ifndef KEL_SECURITY_KELSECURITY_H
#define KEL_SECURITY_KELSECURITY_H

#include "Kel/Utils/KelTypes.h"

KelBool KelSecurityInitialize(void);
void KelSecurityUninitialize(void);
KelBool KelSecurityIsInitialized(void);
// Runs every self-test again; on a failure the module drops to uninitialised
// whatever its reference count, so every primitive fails from then on.
KelBool KelSecurityDoSelfTest(void);

KelBool KelSecurityRunStaticInitialization(void);
void KelSecurityRunStaticUninitialization(void);

#endif
