// A text browser for text from a portal: it loads no resource (no image,
// no style sheet, from a file or anywhere else) and follows no link.
#ifndef SOURCE_TWBANNERTEXTBROWSER_H
#define SOURCE_TWBANNERTEXTBROWSER_H

#include <QTextBrowser>

class TWBannerTextBrowser : public QTextBrowser {
    Q_OBJECT

  public:
    explicit TWBannerTextBrowser(QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;
    // How many resources were asked for (none are given).
    int refusedResources = 0;
};

#endif
