// The floating toolbar's clock: how long the conference has been running or
// the time of day, each with its own small picture. A release of any mouse
// button switches between the two and reports the new mode. While the
// toolbar is shown (Start to Stop) it repaints once a second; in duration
// mode it is blank while stopped. UI thread.
#ifndef SOURCE_TWCONFERENCETIMEWIDGET_H
#define SOURCE_TWCONFERENCETIMEWIDGET_H

#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

#include "source/Toolbars/TWToolBarButton.h"
#include "source/Widgets/TWImage.h"

class QTimer;

enum TWConferenceTimeWidgetMode_ : int {
    TW_CONFERENCE_TIME_WIDGET_MODE_CLOCK = 0,     // the time of day, with the clock picture
    TW_CONFERENCE_TIME_WIDGET_MODE_DURATION = 1,  // the time since the start, with the timer picture
};
typedef TWConferenceTimeWidgetMode_ TWConferenceTimeWidgetMode;

class TWConferenceTimeWidget : public TWToolBarButton {
    Q_OBJECT

  public:
    static constexpr uint kButtonId = 20000;

    TWConferenceTimeWidget();

    void Start();
    void Stop();
    bool IsRunning() const;

    QSize sizeHint() const override { return QSize(100, 47); }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // "hh:mm:ss" of that many seconds, the hours as many digits as they take;
    // a start later than now (the clock set back) reads 00:00:00.
    static QString DurationText(qint64 seconds);
    // Where the picture (55 x 47) and the text go in a widget of that size
    // for a text that wide: the two are centred together.
    static QRect PictureRect(int width, int textWidth);
    static QRect TextRect(int width, int height, int textWidth);
    // What the widget shows now: empty in duration mode while stopped.
    QString CurrentText() const;

    TWConferenceTimeWidgetMode_ mode = TW_CONFERENCE_TIME_WIDGET_MODE_DURATION;
    QDateTime conferenceStartTime;
    // The widget's clock (tests set it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

  signals:
    void ConferenceTimeWidgetChangd(TWConferenceTimeWidgetMode mode);

  protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    static QFont TextFont();

    TWImage clockImage;
    TWImage timerImage;
    QTimer *repaintTimer = nullptr;
};

#endif
