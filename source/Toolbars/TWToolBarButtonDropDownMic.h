// The microphone's slider panel: its slider reports the microphone level
// (0 also mutes), and it asks for the microphone's energy at once when
// shown and then at every tick.
#ifndef SOURCE_TWTOOLBARBUTTONDROPDOWNMIC_H
#define SOURCE_TWTOOLBARBUTTONDROPDOWNMIC_H

#include "source/Toolbars/TWToolBarButtonDropDownSliderAndConfig.h"

class TWToolBarButtonDropDownMic : public TWToolBarButtonDropDownSliderAndConfig {
    Q_OBJECT

  public:
    explicit TWToolBarButtonDropDownMic(QWidget *parent);

    void GetGainLevel();
    void Setup() override;

  public slots:
    void OnUpdateTimerTick() override;

  protected:
    void SliderVaueChanged(int value) override;
    void showEvent(QShowEvent *event) override;
};

#endif
