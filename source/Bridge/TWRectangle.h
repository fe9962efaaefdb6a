// The client library's rectangle (left, top, right, bottom) and its size.
#ifndef SOURCE_TWRECTANGLE_H
#define SOURCE_TWRECTANGLE_H

#include <stdint.h>

#include "Products/Client/ClientLib/Api/TalvoClient.h"

using TWRectangle_ = TalvoClientRectangle_;

inline int32_t TwRectangleGetWidth(const TWRectangle_ &rectangle) { return rectangle.right - rectangle.left; }
inline int32_t TwRectangleGetHeight(const TWRectangle_ &rectangle) { return rectangle.bottom - rectangle.top; }

#endif
