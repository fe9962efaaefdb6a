// The user-interface module: fonts, video windows and the screen list.
// KelUiInitialize runs the module's init table with its own reference count.
#ifndef KEL_UI_KELUI_H
#define KEL_UI_KELUI_H

#include "Kel/Ui/KelUiLog.h"
#include "Kel/Utils/KelTypes.h"

KelBool KelUiInitialize(void);
void KelUiUninitialize(void);

#endif
