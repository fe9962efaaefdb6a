#include "source/Login/TWBannerTextBrowser.h"

TWBannerTextBrowser::TWBannerTextBrowser(QWidget *parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
}

QVariant TWBannerTextBrowser::loadResource(int, const QUrl &) {
    ++refusedResources;
    // Empty but not null: a null answer would let the document read a local file itself.
    return QVariant(QByteArray(""));
}
