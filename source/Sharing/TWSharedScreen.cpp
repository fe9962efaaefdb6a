/*
 * Fills a screen's description, derives a whole-number scale from two resolution values and logs
 * the description. Init also serves the constructors, so the fallback name is applied to copies
 * too.
 */
#include "source/Sharing/TWSharedScreen.h"

#include "source/Application/TWApplication.h"

void TWSharedScreen::Init(const QString &screenName, int width, int height, int x, int y, unsigned screenId,
                          unsigned logicalW, unsigned logicalH) {
    // An empty name with identifier 2 gives "Screen2".
    name = screenName.isEmpty() ? QString("Screen%1").arg(screenId) : screenName;
    resolutionWidth = width;
    resolutionHeight = height;
    logicalWidth = logicalW;
    logicalHeight = logicalH;
    topLeft = QPoint(x, y);
    id = screenId;
}

// 96 and 96 give 192 / 144 = 1.33, so 1; 144 and 144 give 2.
int TWSharedScreen::GetScaleFactor(unsigned a, unsigned b) {
    // The sum is taken in 32 bits, as the library reports the two values.
    const int scale = static_cast<int>(static_cast<float>(a + b) / 144.0f);
    // Sums below 144 truncate to 0, which is raised to 1.
    return scale <= 0 ? 1 : scale;
}

void TWSharedScreen::Debug() const {
    TW_LOG(TW_LOG_INFO, QString("...name (%1), resolution=(%2,%3) logical=(%4, %5) topLeft=(%6,%7), id=%8")
                            .arg(name)
                            .arg(resolutionWidth)
                            .arg(resolutionHeight)
                            .arg(logicalWidth)
                            .arg(logicalHeight)
                            .arg(topLeft.x())
                            .arg(topLeft.y())
                            .arg(id));
}
