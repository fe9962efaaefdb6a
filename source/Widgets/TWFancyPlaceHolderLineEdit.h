// A line edit whose placeholder stays readable while the empty field has the
// focus (when the line edit draws no placeholder): a small yellow tip with
// the same text at the field's right end, shown a moment after the field
// becomes focused and empty, hidden as soon as text is typed or the focus
// leaves.
#ifndef SOURCE_TWFANCYPLACEHOLDERLINEEDIT_H
#define SOURCE_TWFANCYPLACEHOLDERLINEEDIT_H

#include <QLineEdit>
#include <QRect>

class QLabel;

class TWFancyPlaceHolderLineEdit : public QLineEdit {
    Q_OBJECT

  public:
    explicit TWFancyPlaceHolderLineEdit(QWidget *parent = nullptr);

    // Hides QLineEdit's own: the tip repeats the text.
    void setPlaceholderText(const QString &text);
    void UpdatePlaceholderTipGeometry();
    // Off hides the tip for good; on lets it show again after the delay.
    void SetPlaceHolderLabelActive(bool active);
    // The tip's place in the field: its text's size plus 8 each way, its
    // right edge 10 pixels inside the field's, centred vertically.
    QRect calcPlaceHolderLabelRect() const;

    QLabel *GetTipLabel() const { return tipLabel_; }
    bool IsTipShown() const { return tipShown_; }

  public slots:
    void OnFocusInTimerTick();
    void OnFocusOutTimerTick();
    void OnTextEdited(const QString &text);

  protected:
    void showEvent(QShowEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void ShowTip();
    void HideTip();
    void ScheduleFocusInTick();

    QLabel *tipLabel_ = nullptr;
    bool tipShown_ = false;
    bool tipActive_ = true;
};

#endif
