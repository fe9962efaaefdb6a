/*
 * Owns the decoded pairs by path; lookups lend plain pointers, which stay good until the path is
 * entered again with another pair.
 */
#include "source/Widgets/TWImageResourceManager.h"

#include "source/Application/TWApplication.h"

TWImageResourceManager::~TWImageResourceManager() { qDeleteAll(images_); }

TWImageResourceManager &TWImageResourceManager::Shared() {
    // Never destroyed: pairs handed out stay valid to the process's end.
    static TWImageResourceManager *cache = new TWImageResourceManager();
    return *cache;
}

void TWImageResourceManager::AddImageResource(const QString &path, TWImageResource *resource) {
    if (path.isEmpty() || resource == nullptr) {
        return;
    }
    TWImageResource *old = images_.value(path, nullptr);
    images_.insert(path, resource);
    // Entering the same pair again must not delete it. A replaced pair is deleted, so no TWImage
    // may still point to it.
    if (old != nullptr && old != resource) {
        delete old;
    }
    TW_LOG(TW_LOG_DEBUG,
           QString("Adding image: %1 to resources. Images in resource manager: %2").arg(path).arg(images_.size()));
}
