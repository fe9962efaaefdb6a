// One screen that can be shared: its name, its size in device pixels and in
// logical units, the corner of its usable area on the desktop, the 1-based
// identifier a share request carries, and (filled only by the desktop
// services, for their own computation) its scale factor, which copies do not
// carry.
#ifndef SOURCE_TWSHAREDSCREEN_H
#define SOURCE_TWSHAREDSCREEN_H

#include <QPoint>
#include <QString>

class TWSharedScreen {
  public:
    TWSharedScreen() { Init("desktop empty", 0, 0, 0, 0, 0, 0, 0); }
    TWSharedScreen(const TWSharedScreen &other) {
        Init(other.name, other.resolutionWidth, other.resolutionHeight, other.topLeft.x(), other.topLeft.y(), other.id,
             other.logicalWidth, other.logicalHeight);
    }
    TWSharedScreen &operator=(const TWSharedScreen &other) = default;

    // An empty name becomes "Screen<id>"; the scale factor is left as it is.
    void Init(const QString &name, int resolutionWidth, int resolutionHeight, int x, int y, unsigned id,
              unsigned logicalWidth, unsigned logicalHeight);
    // The desktop's scale from the two resolution values the client library
    // reports for it (dots per inch): their sum over 144, truncated, at least 1.
    static int GetScaleFactor(unsigned a, unsigned b);
    void Debug() const;

    QString name;
    int resolutionWidth = 0;
    int resolutionHeight = 0;
    unsigned logicalWidth = 0;
    unsigned logicalHeight = 0;
    QPoint topLeft;
    unsigned id = 0;
    float scaleFactor = 0.0f;
};

#endif
