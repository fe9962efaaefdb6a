/*
 * Drives the tip from focus, edits and a delay: gaining focus or switching the tip on starts a
 * one-shot timer whose tick shows it, an edit shows or hides it at once, and losing focus hides
 * it. ShowTip and HideTip keep tipShown_ in step with the label, and the other methods decide by
 * that flag. The tip's rectangle is worked out when the text is set, the field is shown or an
 * active tip's field gains focus.
 */
#include "source/Widgets/TWFancyPlaceHolderLineEdit.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTimer>

#include "source/Login/TWLoginTiming.h"

TWFancyPlaceHolderLineEdit::TWFancyPlaceHolderLineEdit(QWidget *parent) : QLineEdit(parent) {
    QFont font("Avenir LT Com", 14, 25, false);
    font.setStyleStrategy(QFont::PreferAntialias);
    tipLabel_ = new QLabel(this);
    tipLabel_->setFont(font);
    tipLabel_->hide();
    tipLabel_->setAlignment(Qt::AlignCenter);
    tipLabel_->setStyleSheet(
        "QLabel {color : #535353; background: #fafac2; border: 1px solid #474847; border-radius: 4px;}");
    // Comes after the label has its font, because the placeholder's rectangle is measured in that
    // font.
    setPlaceholderText("(...)");
    // textEdited reports the user's edits and not setText, so text set by code does not itself
    // show or hide the tip.
    connect(this, &QLineEdit::textEdited, this, &TWFancyPlaceHolderLineEdit::OnTextEdited);
    ScheduleFocusInTick();
}

void TWFancyPlaceHolderLineEdit::setPlaceholderText(const QString &text) {
    QLineEdit::setPlaceholderText(text);
    tipLabel_->setText(text);
    UpdatePlaceholderTipGeometry();
}

QRect TWFancyPlaceHolderLineEdit::calcPlaceHolderLabelRect() const {
    const QFontMetrics metrics(tipLabel_->font());
    const QSize text = metrics.size(Qt::TextSingleLine, tipLabel_->text());
    const int w = text.width() + 8;
    const int h = text.height() + 8;
    // A 200 by 30 field and a 30 by 16 text give a 38 by 24 tip at x 200 - 11 - 38 + 1 = 152 and y
    // 15 - 12 = 3; its last column is 189, ten short of the field's 199.
    return QRect(width() - 11 - w + 1, height() / 2 - h / 2, w, h);
}

void TWFancyPlaceHolderLineEdit::UpdatePlaceholderTipGeometry() { tipLabel_->setGeometry(calcPlaceHolderLabelRect()); }

void TWFancyPlaceHolderLineEdit::ShowTip() {
    tipLabel_->show();
    tipShown_ = true;
}

void TWFancyPlaceHolderLineEdit::HideTip() {
    tipLabel_->hide();
    tipShown_ = false;
}

void TWFancyPlaceHolderLineEdit::ScheduleFocusInTick() {
    QTimer::singleShot(TWLoginTimingGet().placeholderTipMs, this, &TWFancyPlaceHolderLineEdit::OnFocusInTimerTick);
}

void TWFancyPlaceHolderLineEdit::SetPlaceHolderLabelActive(bool active) {
    tipActive_ = active;
    if (!active) {
        if (tipShown_) {
            HideTip();
        }
    } else if (!tipShown_) {
        ScheduleFocusInTick();
    }
}

void TWFancyPlaceHolderLineEdit::OnFocusInTimerTick() {
    // Checked at the tick, not when the delay starts: focus, text or tipActive_ may have changed
    // meanwhile, and several ticks may be pending.
    if (hasFocus() && text().isEmpty() && tipActive_) {
        ShowTip();
    }
}

void TWFancyPlaceHolderLineEdit::OnFocusOutTimerTick() { HideTip(); }

void TWFancyPlaceHolderLineEdit::OnTextEdited(const QString &text) {
    if (!text.isEmpty()) {
        if (tipShown_) {
            HideTip();
        }
    } else if (!tipShown_ && hasFocus() && tipActive_) {
        ShowTip();
    }
}

void TWFancyPlaceHolderLineEdit::showEvent(QShowEvent *event) {
    QLineEdit::showEvent(event);
    UpdatePlaceholderTipGeometry();
}

void TWFancyPlaceHolderLineEdit::focusInEvent(QFocusEvent *event) {
    if (tipActive_) {
        UpdatePlaceholderTipGeometry();
        ScheduleFocusInTick();
    } else if (tipShown_) {
        HideTip();
    }
    QLineEdit::focusInEvent(event);
}

void TWFancyPlaceHolderLineEdit::focusOutEvent(QFocusEvent *event) {
    if (tipShown_) {
        HideTip();
    }
    QTimer::singleShot(TWLoginTimingGet().placeholderTipHideMs, this, &TWFancyPlaceHolderLineEdit::OnFocusOutTimerTick);
    QLineEdit::focusOutEvent(event);
}

void TWFancyPlaceHolderLineEdit::resizeEvent(QResizeEvent *event) { QLineEdit::resizeEvent(event); }
