/*
 * Sets the request type alone; an unfilled object reads as a press at position 0, 0.
 */
#include "source/Requests/TWRequestResponseVideoWidgetMouseEvent.h"

TWRequestResponseVideoWidgetMouseEvent::TWRequestResponseVideoWidgetMouseEvent()
    : TWRequestResponse(TW_REQUEST_TYPE_VIDEO_MOUSE_EVENT) {}

TWRequestResponseVideoWidgetMouseEvent::~TWRequestResponseVideoWidgetMouseEvent() = default;
