#include "source/Requests/TWRequestResponseFrameworkResize.h"

TWRequestResponseFrameworkResize::TWRequestResponseFrameworkResize(int width, int height)
    : TWRequestResponse(TW_REQUEST_TYPE_FRAMEWORK_RESIZE), width(width), height(height) {}

TWRequestResponseFrameworkResize::~TWRequestResponseFrameworkResize() = default;
