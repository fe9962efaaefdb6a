// The table of the account's recent sign-in attempts in the banner dialog:
// a title, three column headings and at most five rows.
#ifndef SOURCE_TWDISALASTIPWIDGET_H
#define SOURCE_TWDISALASTIPWIDGET_H

#include <QList>
#include <QString>

#include "source/Widgets/TWImageWidget.h"

struct TWDISALastIPWidgetDataElement {
    QString result = "false";
    QString ipAddress = "0.0.0.0";
    QString time = "---";
};

class TWDISALastIPWidget : public TWImageWidget {
    Q_OBJECT

  public:
    explicit TWDISALastIPWidget(QWidget *parent = nullptr);

    void ClearLog();
    void AddLogEntry(const QString &result, const QString &ipAddress, const QString &time);
    const QList<TWDISALastIPWidgetDataElement> &Entries() const { return entries; }
    QSize sizeHint() const override { return QSize(537, 200); }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QList<TWDISALastIPWidgetDataElement> entries;
    QString title;
};

#endif
