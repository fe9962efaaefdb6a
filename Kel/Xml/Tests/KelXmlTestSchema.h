// The test schema's binding now lives with the shared test support; this
// name stays until the reader's fuzz target includes it from there.
#include "Kel/Testing/KelXmlTestSchema.h"
