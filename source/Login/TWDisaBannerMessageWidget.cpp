/*
 * Shows a portal's message as plain text on a fixed-size background, using HTML only as a step to
 * strip the markup. The browser is made by the first message and reused by later ones.
 */
#include "source/Login/TWDisaBannerMessageWidget.h"

#include <QFont>

#include "source/Login/TWBannerTextBrowser.h"

TWDisaBannerMessageWidget::TWDisaBannerMessageWidget(QWidget *parent) : TWImageWidget(parent) {
    Setup(":images/DISA/login_banner_bg.png");
    setMinimumSize(537, 371);
    setMaximumSize(537, 371);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

TWDisaBannerMessageWidget::~TWDisaBannerMessageWidget() {
    if (messageBrowser_ != nullptr) {
        messageBrowser_->deleteLater();
    }
}

void TWDisaBannerMessageWidget::SetMessage(const QString &text) {
    if (messageBrowser_ == nullptr) {
        messageBrowser_ = new TWBannerTextBrowser(this);
        messageBrowser_->setGeometry(5, 5, 527, 361);
        QFont font("Avenir LT Com");
        font.setPixelSize(14);
        font.setWeight(25);
        font.setStyleStrategy(QFont::PreferAntialias);
        messageBrowser_->setFont(font);
        messageBrowser_->setStyleSheet("QTextBrowser { color : #4a4a4a; }");
    }
    messageBrowser_->hide();
    messageBrowser_->clear();
    messageBrowser_->insertHtml(text);
    // Tags are gone by now, but escaped ones have become text: "a&lt;br&gt;b" reads "a<br>b" here,
    // and the replacements turn that into two lines.
    QString plain = messageBrowser_->document()->toPlainText();
    plain.replace("<br />", "\n");
    plain.replace("<br>", "\n");
    // Plain text: what looked like markup after the first reading stays text.
    messageBrowser_->setPlainText(plain);
    messageBrowser_->show();
}
