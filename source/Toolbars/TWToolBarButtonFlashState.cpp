/*
 * Loads the two flash images from their paths and can replace either later, keeping each path in
 * step with its image.
 */
#include "source/Toolbars/TWToolBarButtonFlashState.h"

TWToolBarButtonFlashState::TWToolBarButtonFlashState(const QString &firstPath, const QString &secondPath)
    : firstImagePath(firstPath),
      secondImagePath(secondPath),
      firstImage(firstPath.isEmpty() ? new QImage() : new QImage(firstPath)),
      secondImage(secondPath.isEmpty() ? new QImage() : new QImage(secondPath)) {}

void TWToolBarButtonFlashState::SetImages(const char *firstPath, const char *secondPath) {
    if (firstPath != nullptr) {
        firstImagePath = QString::fromUtf8(firstPath);
        // Only this reference is dropped; anyone holding a copy of the shared pointer keeps the
        // old image.
        firstImage.reset(new QImage(firstImagePath));
    }
    if (secondPath != nullptr) {
        secondImagePath = QString::fromUtf8(secondPath);
        secondImage.reset(new QImage(secondImagePath));
    }
}
