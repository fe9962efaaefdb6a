// The login banner's text in the banner dialog: the portal's text reduced to
// plain text (its markup dropped, its line-break tags, also escaped ones,
// made line breaks), never read as markup a second time.
#ifndef SOURCE_TWDISABANNERMESSAGEWIDGET_H
#define SOURCE_TWDISABANNERMESSAGEWIDGET_H

#include <QPointer>

#include "source/Widgets/TWImageWidget.h"

#include "source/Login/TWBannerTextBrowser.h"

class TWDisaBannerMessageWidget : public TWImageWidget {
    Q_OBJECT

  public:
    explicit TWDisaBannerMessageWidget(QWidget *parent = nullptr);
    ~TWDisaBannerMessageWidget() override;

    void SetMessage(const QString &text);
    QSize sizeHint() const override { return QSize(537, 371); }
    TWBannerTextBrowser *GetBrowser() const { return messageBrowser_; }

  private:
    QPointer<TWBannerTextBrowser> messageBrowser_;
};

#endif
