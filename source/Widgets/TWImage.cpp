/*
 * Points each image at a pair of decoded variants, borrowed from the shared cache or, when the
 * file did not load, held by the image itself. load picks the pair, GetImage picks the variant at
 * each call, and size and draw go through GetImage, so both follow a change of the cache's flag.
 */
#include "source/Widgets/TWImage.h"

#include <QPainter>

#include "source/Application/TWApplication.h"
#include "source/Widgets/TWImageResourceManager.h"

QString TWImage::HighDpiPath(const QString &path) {
    QString high = path;
    return high.replace(".", "@2x.");
}

void TWImage::load(const QString &path) {
    if (path.isEmpty()) {
        return;
    }
    TWImageResourceManager &cache = TWImageResourceManager::Shared();
    if (TWImageResource *cached = cache.GetImageResource(path)) {
        resource_ = cached;
        failed_.reset();
        return;
    }
    auto pair = std::make_unique<TWImageResource>();
    if (!pair->standard.load(path)) {
        TW_LOG(TW_LOG_ERROR, QString("Unable to load image: %1").arg(path));
        failed_ = std::move(pair);
        // Points at a pair of null images, for which GetImage answers null; the path is not
        // cached, so the next load reads the file again.
        resource_ = failed_.get();
        return;
    }
    if (!pair->highDpi.load(HighDpiPath(path))) {
        pair->highDpi.load(path);
    }
    // From here the cache owns the pair and resource_ only borrows it.
    resource_ = pair.release();
    failed_.reset();
    cache.AddImageResource(path, resource_);
}

QImage *TWImage::GetImage() const {
    if (resource_ == nullptr) {
        return nullptr;
    }
    QImage *image = TWImageResourceManager::Shared().highDpi == 1 ? &resource_->highDpi : &resource_->standard;
    return image->isNull() ? nullptr : image;
}

QSize TWImage::size() const {
    const QImage *image = GetImage();
    return image != nullptr ? image->size() : QSize(0, 0);
}

QSize TWImage::sizeStandardDPI() const {
    return resource_ != nullptr && !resource_->standard.isNull() ? resource_->standard.size() : QSize(0, 0);
}

void TWImage::draw(QPainter &painter, const QRect &target, double opacity) const {
    const QImage *image = GetImage();
    if (image == nullptr) {
        return;
    }
    painter.save();
    painter.setOpacity(opacity);
    painter.drawImage(QRectF(target), *image, QRectF(0, 0, image->width(), image->height()));
    painter.restore();
}

void TWImage::draw(QPainter *painter, const QRect &target, double opacity) const {
    if (painter == nullptr) {
        TW_LOG(TW_LOG_ERROR, "NULL painter");
        return;
    }
    draw(*painter, target, opacity);
}
