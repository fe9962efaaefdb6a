/*
 * Paints a fixed-size panel with a slider, an energy strip and a cog button, and turns what
 * happens in it into toolbar messages. The cog sends its message directly, while slider moves and
 * timer ticks go through the subclass's SliderVaueChanged and OnUpdateTimerTick, which choose what
 * to send. The timer follows setVisible, so ticks come only while the panel is meant to be shown.
 * sliderValue holds the last level handled and stops repeats; energyLevel is read at each paint.
 */
#include "source/Toolbars/TWToolBarButtonDropDownSliderAndConfig.h"

#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QTimer>

#include <algorithm>

#include "source/Application/TWApplication.h"
#include "source/Toolbars/TWToolBarButton.h"
#include "source/Toolbars/TWToolbarTiming.h"
#include "source/Widgets/TWImageButton.h"

TWToolBarButtonDropDownSliderAndConfig::TWToolBarButtonDropDownSliderAndConfig(QWidget *parent)
    : TWToolBarButtonDropDown(parent) {
    keepOnScreen = false;
    configBackground = new QPixmap(":images/toolbar/tb_dropdown_slider_config.png");
    energyStrip = new QPixmap(":images/toolbar/tb_dropdown_slider_energy_strip.png");
    // The widget is 20 pixels taller than the picture; paintEvent leaves that bottom band to the
    // base class.
    setFixedSize(configBackground->width(), configBackground->height() + 20);
    slider = new QSlider(Qt::Vertical, this);
    slider->setGeometry(16, 28, 26, 123);
    slider->setMinimum(0);
    slider->setMaximum(65535);
    slider->setObjectName("EnergySlider");
    configButton = new TWImageButton(this);
    configButton->setObjectName("SliderDropDownConfCogButton");
    // Needs the fixed size set above: 30 pixels from height() - 50 end at height() - 20, the
    // picture's lower edge.
    configButton->setGeometry(0, height() - 50, 58, 30);
    configButton->Setup(":images/toolbar/tb_dropdown_slider_config_cog_reg.png",
                        ":images/toolbar/tb_dropdown_slider_config_cog_press.png");
    connect(configButton, &QAbstractButton::clicked, this, &TWToolBarButtonDropDownSliderAndConfig::OnConfigBtnClicked);
    connect(slider, &QSlider::valueChanged, this, &TWToolBarButtonDropDownSliderAndConfig::OnSliderValueChange);
    updateTimer = new QTimer(this);
    updateTimer->setInterval(TWToolbarTimingGet().sliderTickMs);
    connect(updateTimer, &QTimer::timeout, this, &TWToolBarButtonDropDownSliderAndConfig::OnUpdateTimerTick);
}

TWToolBarButtonDropDownSliderAndConfig::~TWToolBarButtonDropDownSliderAndConfig() {
    // The pixmaps are not QObjects and have no parent to delete them, unlike the slider, button
    // and timer.
    delete configBackground;
    delete energyStrip;
}

void TWToolBarButtonDropDownSliderAndConfig::SetKnobVisible(bool visible) {
    if (slider == nullptr) {
        TW_LOG(TW_LOG_WARNING, "NULL slider, Can't set visibility.");
        return;
    }
    // A hidden slider is still enabled, so paintEvent goes on drawing the strip.
    slider->setVisible(visible);
}

void TWToolBarButtonDropDownSliderAndConfig::setVisible(bool visible) {
    if (visible) {
        updateTimer->start();
    } else {
        updateTimer->stop();  // a tick already due is dropped with it
    }
    TWToolBarButtonDropDown::setVisible(visible);
}

bool TWToolBarButtonDropDownSliderAndConfig::IsTicking() const { return updateTimer->isActive(); }

void TWToolBarButtonDropDownSliderAndConfig::Setup() {
    if (qobject_cast<TWToolBarButton *>(parentWidget()) != nullptr) {
        slider->setEnabled(true);
        energyLevel = 100;
    }
}

int TWToolBarButtonDropDownSliderAndConfig::EnergyLevelFromAnswer(double energy) {
    // For example, -48 dB gives 50 and +6 dB is clamped to 0.
    return int(std::clamp(energy * -100.0 / 96.0, 0.0, 100.0));
}

QRect TWToolBarButtonDropDownSliderAndConfig::EnergyStripRect(int level) {
    // The lower edge stays at 150 while the top moves down: level 50 gives e = 60, a strip from 90
    // with height 60.
    const int e = int(level * 1.2);
    return QRect(26, 30 + e, 6, 120 - e);
}

void TWToolBarButtonDropDownSliderAndConfig::Send(TWToolBarButtonMessageType_ type, int value) {
    TWToolBarButtonMessage message;
    message.messageType = type;
    message.value = value;
    emit SendMessage(message);
}

void TWToolBarButtonDropDownSliderAndConfig::OnConfigBtnClicked() { Send(TW_TOOLBAR_MESSAGE_OPEN_CONFIGURATION); }

void TWToolBarButtonDropDownSliderAndConfig::OnSliderValueChange(int value) {
    if (value == sliderValue) {
        return;
    }
    // Stored before setValue, because a slider that moves there emits valueChanged and re-enters
    // this slot; the test above then ends the nested call, and the change is reported once.
    sliderValue = value;
    slider->setValue(value);
    update();
    SliderVaueChanged(value);
}

void TWToolBarButtonDropDownSliderAndConfig::paintEvent(QPaintEvent *event) {
    TWToolBarButtonDropDown::paintEvent(event);
    QPainter painter(this);
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 255));
    painter.drawRect(QRect(0, 0, width(), height() - 20));
    painter.drawPixmap(0, 0, *configBackground);
    if (slider->isEnabled()) {
        const QRect strip = EnergyStripRect(energyLevel);
        if (!strip.isEmpty()) {
            // The whole picture is scaled into the rectangle, so a lower energy squeezes the strip
            // instead of cropping it.
            painter.drawPixmap(strip, *energyStrip);
        }
    }
}
