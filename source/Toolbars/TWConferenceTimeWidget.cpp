/*
 * Paints a small picture and a text, either the conference's duration or the time of day, and
 * swaps the two on a mouse release. One timer does double duty: its timeouts request the repaints,
 * and whether it is active decides if a duration is shown at all. Each paint works out the text
 * anew from the clock, so a late or missed timeout never makes the time drift.
 */
#include "source/Toolbars/TWConferenceTimeWidget.h"

#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "source/Toolbars/TWToolbarTiming.h"
#include "source/Widgets/TWImageResourceManager.h"

// The timer is a child of the widget and is deleted with it. It is only set up here; nothing ticks
// until Start().
TWConferenceTimeWidget::TWConferenceTimeWidget() : TWToolBarButton(kButtonId, 0, QString(), QString()) {
    clockImage.load(":images/toolbar/tb_clock.png");
    timerImage.load(":images/toolbar/tb_timer.png");
    repaintTimer = new QTimer(this);
    repaintTimer->setInterval(TWToolbarTimingGet().clockRepaintMs);
    connect(repaintTimer, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
}

void TWConferenceTimeWidget::Start() { repaintTimer->start(); }

void TWConferenceTimeWidget::Stop() { repaintTimer->stop(); }

bool TWConferenceTimeWidget::IsRunning() const { return repaintTimer->isActive(); }

// The field width of 2 is a minimum: 3725 seconds give 01:02:05 and 360000 give 100:00:00.
QString TWConferenceTimeWidget::DurationText(qint64 seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    return QString("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QChar('0'))
        .arg((seconds / 60) % 60, 2, 10, QChar('0'))
        .arg(seconds % 60, 2, 10, QChar('0'));
}

// Built from two corners, both inside the rectangle, so the width is 18 + 36 + 1 = 55. For a width
// of 140 and a text of 60, u is 70 - 40 = 30 and the picture spans x 12 to 66.
QRect TWConferenceTimeWidget::PictureRect(int width, int textWidth) {
    const int u = int(width * 0.5 - (textWidth + 20) * 0.5);
    return QRect(QPoint(u - 18, 5), QPoint(u + 36, 51));
}

QRect TWConferenceTimeWidget::TextRect(int width, int height, int textWidth) {
    // Must stay the same formula as in PictureRect, or picture and text drift apart. With u = 30
    // the text starts at x = 50.
    const int u = int(width * 0.5 - (textWidth + 20) * 0.5);
    return QRect(QPoint(u + 20, height - 36), QPoint(u + 104, height - 7));
}

QString TWConferenceTimeWidget::CurrentText() const {
    if (mode == TW_CONFERENCE_TIME_WIDGET_MODE_DURATION) {
        return IsRunning() ? DurationText(conferenceStartTime.secsTo(now())) : QString();
    }
    return now().time().toString(QLocale().timeFormat(QLocale::ShortFormat));
}

QFont TWConferenceTimeWidget::TextFont() {
    QFont font("Avenir LT Com");
    font.setPixelSize(14);
    font.setWeight(QFont::Bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void TWConferenceTimeWidget::mouseReleaseEvent(QMouseEvent *event) {
    TWToolBarButton::mouseReleaseEvent(event);
    // The mode changes before the signal goes out, so a receiver that asks the widget for its text
    // gets the new one.
    mode = mode == TW_CONFERENCE_TIME_WIDGET_MODE_DURATION ? TW_CONFERENCE_TIME_WIDGET_MODE_CLOCK
                                                           : TW_CONFERENCE_TIME_WIDGET_MODE_DURATION;
    emit ConferenceTimeWidgetChangd(mode);
    update();
}

void TWConferenceTimeWidget::paintEvent(QPaintEvent *) {
    // The image manager is shared, so its resolution flag is set for this widget's display before
    // each drawing.
    TWImageResourceManager::Shared().highDpi = IsOnHighDPIDisplay() ? 1 : 0;
    const bool duration = mode == TW_CONFERENCE_TIME_WIDGET_MODE_DURATION;
    if (duration && !IsRunning()) {
        return;
    }
    QPainter painter(this);
    painter.save();
    painter.setOpacity(opacity());
    const QFont font = TextFont();
    painter.setFont(font);
    painter.setPen(QColor(63, 63, 63));
    const QString text = CurrentText();
    // Measured in the font it is drawn with, as the centring depends on this width.
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    (duration ? timerImage : clockImage).draw(painter, PictureRect(width(), textWidth), opacity());
    painter.drawText(TextRect(width(), height(), textWidth), int(Qt::TextSingleLine) | int(Qt::AlignLeft | Qt::AlignTop), text);
    painter.restore();
}
