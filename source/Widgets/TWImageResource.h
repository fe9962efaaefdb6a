// One image's two decoded variants: the standard file and its "@2x." file
// (or the standard one again where there is none). Made once per path and
// kept by the image cache to the end of the process.
#ifndef SOURCE_TWIMAGERESOURCE_H
#define SOURCE_TWIMAGERESOURCE_H

#include <QImage>

struct TWImageResource {
    QImage standard;
    QImage highDpi;
};

#endif
