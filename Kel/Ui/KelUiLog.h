// The "KelUi" log category of the user-interface module.
#ifndef KEL_UI_KELUILOG_H
#define KEL_UI_KELUILOG_H

#include "Kel/Utils/KelTypes.h"

// Registers the "KelUi" log category once; true.
KelBool KelUiLogInit(void);
// The "KelUi" category, -1 before the first start.
KelInt KelUiGetLogCategory(void);

#endif
