// Seams for the library's own tests: an extra module at the end of the
// module init table, the allocator every library part receives (null: the
// process-wide malloc allocator), and a stand-in for the processor check.
// Set them only while the library is uninitialised.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTTESTING_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTTESTING_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"

void TalvoClientPrivateSetTestModule_(KelBool (*initialize)(void), void (*uninitialize)(void));
void TalvoClientPrivateSetAllocator_(KelAllocator *allocator);
void TalvoClientPrivateSetProcessorCheck_(KelBool (*hasSse2)(void));
// The run state, for tests.
KelInt32 TalvoClientPrivateGetRunState_(void);
// The library's application logic record, for tests.
AppLogic_ *TalvoClientPrivateGetLogic_(void);

#endif
