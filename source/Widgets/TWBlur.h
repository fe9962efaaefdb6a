// A copy of an image (premultiplied ARGB32) with one rectangle blurred by
// four passes of an integer exponential moving average (down, right, up,
// left); with alphaOnly only the alpha byte is smoothed. Radius 0 or less
// changes nothing; from 18 on the blur is at its strongest. The rectangle is
// clipped to the image.
#ifndef SOURCE_TWBLUR_H
#define SOURCE_TWBLUR_H

#include <QImage>
#include <QRect>

QImage blurred(const QImage &image, const QRect &rect, int radius, bool alphaOnly = false);

#endif
