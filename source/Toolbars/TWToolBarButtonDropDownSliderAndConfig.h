// The narrow slider panel of the speaker and microphone buttons: a picture,
// a vertical level slider, a strip showing the current audio energy and a
// cog that opens the configuration window. Every query and change leaves as
// a toolbar message; the call window writes the answers back (sliderValue
// first, then the slider, so an answer is not reported back as a change).
// While shown it ticks every 300 ms. Not clamped to the screen. UI thread.
#ifndef SOURCE_TWTOOLBARBUTTONDROPDOWNSLIDERANDCONFIG_H
#define SOURCE_TWTOOLBARBUTTONDROPDOWNSLIDERANDCONFIG_H

#include "source/Toolbars/TWToolBarButtonDropDown.h"

class QPixmap;
class QSlider;
class QTimer;
class TWImageButton;

class TWToolBarButtonDropDownSliderAndConfig : public TWToolBarButtonDropDown {
    Q_OBJECT

  public:
    explicit TWToolBarButtonDropDownSliderAndConfig(QWidget *parent);
    ~TWToolBarButtonDropDownSliderAndConfig() override;

    void SetKnobVisible(bool visible);
    void Setup() override;
    // The strip's inverse height for an energy answer in dB: 0 draws the
    // whole strip, 100 none (0 dB and above full, -96 dB and below nothing).
    static int EnergyLevelFromAnswer(double energy);
    // Where the strip is drawn for that level (empty at 100).
    static QRect EnergyStripRect(int energyLevel);

    QSlider *GetSlider() const { return slider; }
    TWImageButton *GetConfigButton() const { return configButton; }
    bool IsTicking() const;

    int energyLevel = 100;
    int sliderValue = 0;

  public slots:
    void OnConfigBtnClicked();
    void OnSliderValueChange(int value);
    virtual void OnUpdateTimerTick() = 0;
    void setVisible(bool visible) override;

  protected:
    virtual void SliderVaueChanged(int value) = 0;
    void Send(TWToolBarButtonMessageType_ type, int value = 0);
    void paintEvent(QPaintEvent *event) override;

  private:
    QPixmap *configBackground = nullptr;
    QPixmap *energyStrip = nullptr;
    QSlider *slider = nullptr;
    TWImageButton *configButton = nullptr;
    QTimer *updateTimer = nullptr;
};

#endif
