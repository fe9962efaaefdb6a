/*
 * Asks the platform service at each call; no answer is kept here.
 */
#include "source/Widgets/TWWidget.h"

#include "source/linux/TWMacCocoaServices.h"

bool TWWidget::IsOnHighDPIDisplay() { return TWMacCocoaServices::isHiDPI(this); }
