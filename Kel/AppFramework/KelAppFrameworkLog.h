// The "KelAppFramework" log category, under which the application
// participant, the capture pipeline, the renderer and the resource monitor log.
#ifndef KEL_APPFRAMEWORK_KELAPPFRAMEWORKLOG_H
#define KEL_APPFRAMEWORK_KELAPPFRAMEWORKLOG_H

#include "Kel/Utils/KelTypes.h"

// Registers the category once (while its index is -1); true.
KelBool KelAppFrameworkLogInit(void);
// Forgets the index: the log module forgets its categories when it stops.
void KelAppFrameworkLogUninit_(void);
// The category's index, -1 before the first registration.
KelInt KelAppFrameworkGetLogCategory(void);

#endif
