// One state of a toolbar button: its id, the images shown normally and while
// pressed or hovered, and whether a click may cycle to it. Owned by the
// button, with its images.
#ifndef SOURCE_TWTOOLBARBUTTONSTATE_H
#define SOURCE_TWTOOLBARBUTTONSTATE_H

#include <QString>

#include <memory>

#include "source/Widgets/TWImage.h"

struct TWToolBarButtonState {
    TWToolBarButtonState(unsigned id, const QString &normalPath, const QString &pressedPath)
        : normalImage(std::make_unique<TWImage>(normalPath)),
          pressedImage(std::make_unique<TWImage>(pressedPath)),
          stateId(id) {}

    std::unique_ptr<TWImage> normalImage;
    std::unique_ptr<TWImage> pressedImage;
    unsigned stateId = 0;
    bool enabled = true;
};

#endif
