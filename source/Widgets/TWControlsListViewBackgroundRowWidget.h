// A controls-list row that paints its own background (two gradients, two
// flat colours, or nothing) and, when the pointer rests on it for 250 ms,
// grows from its standard to its expanded height with a highlight that
// fades in; leaving shrinks it and fades the highlight out. UI thread.
#ifndef SOURCE_TWCONTROLSLISTVIEWBACKGROUNDROWWIDGET_H
#define SOURCE_TWCONTROLSLISTVIEWBACKGROUNDROWWIDGET_H

#include <QColor>
#include <QGradientStops>
#include <QMutex>
#include <QPointer>

#include "source/Widgets/TWControlsListViewRowWidget.h"

class QPropertyAnimation;
class QTimer;

// The row's waits (tests shorten them).
struct TWControlsListTiming {
    int expansionMs = 250;
    int fadeMs = 20;
};
TWControlsListTiming &TWControlsListTimingGet();

class TWControlsListViewBackgroundRowWidget : public TWControlsListViewRowWidget {
    Q_OBJECT
    Q_PROPERTY(int alpha READ alpha WRITE setAlpha)

  public:
    explicit TWControlsListViewBackgroundRowWidget(QWidget *parent = nullptr);
    ~TWControlsListViewBackgroundRowWidget() override;

    int alpha() const { return highlightAlpha; }
    void setAlpha(int value);
    bool IsExpansionPending() const { return expansionTimer != nullptr; }
    bool IsExpanded() const { return expanded; }
    QSize sizeHint() const override { return QSize(120, 30); }

  public slots:
    void OnRowExpansionTimer();

  protected:
    void HandleHover(bool hover) override;
    void RefreshControl() override;
    void paintEvent(QPaintEvent *event) override;
    void ContentEnabled(bool) override {}

    QGradientStops baseStops;
    QGradientStops highlightStops;
    int paintStyle = 1;  // 1 two gradients, 2 two flat colours, else nothing
    QColor baseColor = QColor(240, 240, 240);
    QColor highlightColor = QColor(210, 210, 210);

  private:
    void Fade(int from, int to, int durationMs);

    QPointer<QPropertyAnimation> alphaAnimation;
    int highlightAlpha = 0;
    QTimer *expansionTimer = nullptr;
    bool expanded = false;
    QMutex expansionLock;
};

#endif
