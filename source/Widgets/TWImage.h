// One image of the windows: loaded once per path into the shared cache with
// its "@2x." variant, drawn scaled into a rectangle at an opacity. The
// variant drawn follows the cache's high-DPI flag. Holds no pixels itself.
#ifndef SOURCE_TWIMAGE_H
#define SOURCE_TWIMAGE_H

#include <QImage>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

#include "source/Widgets/TWImageResource.h"

class QPainter;

class TWImage : public QObject {
  public:
    TWImage() = default;
    explicit TWImage(const QString &path) { load(path); }

    // Takes the cached pair of the path, or reads the file (and its "@2x."
    // variant, every "." of the path becoming "@2x.") and caches it. An empty
    // path changes nothing; a file that cannot be read is logged and not cached.
    void load(const QString &path);
    void draw(QPainter &painter, const QRect &target, double opacity) const;
    // A null painter is logged and draws nothing.
    void draw(QPainter *painter, const QRect &target, double opacity) const;

    // Of the variant drawn now; (0, 0) without one.
    QSize size() const;
    QSize sizeStandardDPI() const;
    int width() const { return size().width(); }
    int height() const { return size().height(); }
    // Null without a current image.
    QImage *GetImage() const;
    // The path of the high-DPI variant.
    static QString HighDpiPath(const QString &path);

  private:
    TWImageResource *resource_ = nullptr;
    // A pair whose standard file did not load: the image's own, not cached.
    std::unique_ptr<TWImageResource> failed_;
};

#endif
