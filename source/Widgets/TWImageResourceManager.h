// The process-wide image cache: resource path (exact text) to its decoded
// pair, never evicted, and the high-DPI flag the last painted image button or
// image widget left, which decides the variant every TWImage draws. UI
// thread only.
#ifndef SOURCE_TWIMAGERESOURCEMANAGER_H
#define SOURCE_TWIMAGERESOURCEMANAGER_H

#include <QMap>
#include <QObject>
#include <QString>

#include "source/Widgets/TWImageResource.h"

class TWImageResourceManager : public QObject {
    Q_OBJECT

  public:
    TWImageResourceManager() = default;
    ~TWImageResourceManager() override;

    // The one cache of the process (made at the first use).
    static TWImageResourceManager &Shared();

    bool DoesImageExist(const QString &path) const { return images_.contains(path); }
    // Null when the path is not cached.
    TWImageResource *GetImageResource(const QString &path) const { return images_.value(path, nullptr); }
    // Enters the pair under the path (replacing one of the same path); the
    // cache owns it. An empty path or a null pair changes nothing.
    void AddImageResource(const QString &path, TWImageResource *resource);
    int Count() const { return images_.size(); }

    // 1 when the image drawn last lies on a high-DPI screen.
    int highDpi = 0;

  private:
    QMap<QString, TWImageResource *> images_;
};

#endif
