/*
 * Translates slider moves, timer ticks and the panel's showing into microphone messages handed to
 * the inherited Send, and stores no level itself.
 */
#include "source/Toolbars/TWToolBarButtonDropDownMic.h"

TWToolBarButtonDropDownMic::TWToolBarButtonDropDownMic(QWidget *parent)
    : TWToolBarButtonDropDownSliderAndConfig(parent) {
    GetGainLevel();
    SetKnobVisible(false);
}

void TWToolBarButtonDropDownMic::GetGainLevel() { Send(TW_TOOLBAR_MESSAGE_QUERY_MICROPHONE_GAIN); }

void TWToolBarButtonDropDownMic::Setup() {
    TWToolBarButtonDropDownSliderAndConfig::Setup();
    OnUpdateTimerTick();  // the energy before the first tick
}

void TWToolBarButtonDropDownMic::SliderVaueChanged(int value) { Send(TW_TOOLBAR_MESSAGE_MICROPHONE_LEVEL, value); }

void TWToolBarButtonDropDownMic::OnUpdateTimerTick() { Send(TW_TOOLBAR_MESSAGE_MICROPHONE_TICK); }

void TWToolBarButtonDropDownMic::showEvent(QShowEvent *event) {
    TWToolBarButtonDropDownSliderAndConfig::showEvent(event);
    // Asked again at each showing, because the gain may have changed since the constructor's
    // query.
    GetGainLevel();
}
