// How a toolbar button flashes: on or off, the step's phase and interval,
// and the two images a flash alternates between. Shared by pointer, so one
// button can flash as another does.
#ifndef SOURCE_TWTOOLBARBUTTONFLASHSTATE_H
#define SOURCE_TWTOOLBARBUTTONFLASHSTATE_H

#include <QImage>
#include <QSharedPointer>
#include <QString>

class TWToolBarButtonFlashState {
  public:
    TWToolBarButtonFlashState(const QString &firstPath, const QString &secondPath);

    // Replaces each image whose path is given; a null path keeps the image.
    void SetImages(const char *firstPath, const char *secondPath);

    bool flashing = false;
    int phase = 0;
    int interval = 500;
    QString firstImagePath;
    QString secondImagePath;
    QSharedPointer<QImage> firstImage;
    QSharedPointer<QImage> secondImage;
};

#endif
