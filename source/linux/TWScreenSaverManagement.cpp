#include "source/linux/TWScreenSaverManagement.h"

class TWScreenSaverManagementPrivate {};

TWScreenSaverManagement::TWScreenSaverManagement() : d(new TWScreenSaverManagementPrivate) {}

TWScreenSaverManagement::~TWScreenSaverManagement() = default;

bool TWScreenSaverManagement::IsScreenSaverOn() { return false; }

void TWScreenSaverManagement::RemoveScreenSaver() {}
