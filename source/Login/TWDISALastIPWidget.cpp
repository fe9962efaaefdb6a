/*
 * Paints the sign-in table by hand over a background image, at fixed pixel positions, which is why
 * the widget's size is locked. Rows are collected in the order they are added, and painting takes
 * them from the front of the list.
 */
#include "source/Login/TWDISALastIPWidget.h"

#include <QCoreApplication>
#include <QPainter>

TWDISALastIPWidget::TWDISALastIPWidget(QWidget *parent) : TWImageWidget(parent) {
    Setup(":images/DISA/welcome_banner_table.png");
    title = QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_BANNER_LOGIN_HISTORY");
    setMinimumSize(537, 200);
    setMaximumSize(537, 200);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TWDISALastIPWidget::ClearLog() {
    // Rows must be cleared before a new set is added, or the old ones keep the visible places.
    entries.clear();
    repaint();
}

void TWDISALastIPWidget::AddLogEntry(const QString &result, const QString &ipAddress, const QString &time) {
    // Does not repaint: a new row appears with the next paint. Rows past the fifth are kept but
    // not drawn.
    entries.append({result, ipAddress, time});
}

void TWDISALastIPWidget::paintEvent(QPaintEvent *event) {
    // The base class paints first, so that the text lands on top of its image.
    TWImageWidget::paintEvent(event);
    QPainter painter(this);
    QFont font("Avenir LT Com");
    font.setPixelSize(14);
    font.setWeight(25);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setPen(QColor("#4a4a4a"));
    painter.drawText(QRect(2, 2, 170, 26), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    const int headingFlags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine;
    painter.drawText(QRect(2, 32, 170, 26), headingFlags,
                     QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_BANNER_RESULTS"));
    painter.drawText(QRect(172, 32, 170, 26), headingFlags,
                     QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_BANNER_IP_ADDRESS"));
    painter.drawText(QRect(364, 32, 170, 26), headingFlags,
                     QCoreApplication::translate("QTTW", "APP_STRINGS_UTW_BANNER_TIME"));
    font.setPixelSize(12);
    // The painter holds a copy of the font, so the smaller size counts only once it is set again.
    painter.setFont(font);
    const int rowFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    for (int i = 0; i < entries.size() && i < 5; ++i) {
        // Rows are 28 pixels apart: row 0 starts at 60 and row 4 at 172, ending at 198 of 200; a
        // sixth would start outside the widget.
        const int top = 60 + 28 * i;
        painter.drawText(QRect(5, top, 170, 26), rowFlags, entries[i].result);
        painter.drawText(QRect(186, top, 170, 26), rowFlags, entries[i].ipAddress);
        painter.drawText(QRect(364, top, 170, 26), rowFlags, entries[i].time);
    }
}
