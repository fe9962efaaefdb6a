// The speaker's slider panel: its slider reports the speaker level, its
// ticks ask for the speaker's energy and, every so many ticks across all
// speaker panels (the first tick included), for the volume again.
#ifndef SOURCE_TWTOOLBARBUTTONDROPDOWNVOLUME_H
#define SOURCE_TWTOOLBARBUTTONDROPDOWNVOLUME_H

#include "source/Toolbars/TWToolBarButtonDropDownSliderAndConfig.h"

class TWToolBarButtonDropDownVolume : public TWToolBarButtonDropDownSliderAndConfig {
    Q_OBJECT

  public:
    explicit TWToolBarButtonDropDownVolume(QWidget *parent);

    void GetGainLevel();
    // The count of ticks since the volume was last asked for, shared by
    // every speaker panel; it starts due (tests reset it).
    static void ResetGainRefresh();

  public slots:
    void OnUpdateTimerTick() override;

  protected:
    void SliderVaueChanged(int value) override;
    void showEvent(QShowEvent *event) override;

  private:
    static int fireGain;
};

#endif
