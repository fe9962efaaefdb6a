#include "source/Toolbars/TWToolBarButtonDropDownVolume.h"

#include "source/Toolbars/TWToolbarTiming.h"

namespace {
constexpr int kGainDue = 1 << 30;  // the next tick asks for the volume
}  // namespace

int TWToolBarButtonDropDownVolume::fireGain = kGainDue;

TWToolBarButtonDropDownVolume::TWToolBarButtonDropDownVolume(QWidget *parent)
    : TWToolBarButtonDropDownSliderAndConfig(parent) {
    GetGainLevel();
    SetKnobVisible(false);
}

void TWToolBarButtonDropDownVolume::ResetGainRefresh() { fireGain = kGainDue; }

void TWToolBarButtonDropDownVolume::GetGainLevel() { Send(TW_TOOLBAR_MESSAGE_QUERY_SPEAKER_GAIN); }

void TWToolBarButtonDropDownVolume::SliderVaueChanged(int value) { Send(TW_TOOLBAR_MESSAGE_SPEAKER_LEVEL, value); }

void TWToolBarButtonDropDownVolume::OnUpdateTimerTick() {
    Send(TW_TOOLBAR_MESSAGE_SPEAKER_TICK);
    if (++fireGain >= TWToolbarTimingGet().speakerGainEveryTicks) {
        fireGain = 0;
        GetGainLevel();
    }
}

// Shown like any panel (the toolbar then stays while it is open), and the
// volume is asked for afresh.
void TWToolBarButtonDropDownVolume::showEvent(QShowEvent *event) {
    TWToolBarButtonDropDownSliderAndConfig::showEvent(event);
    GetGainLevel();
}
