// The "Missed calls" window: the calls that rang unanswered, newest first, as
// stored when the window was built, and a button that clears them for good.
#ifndef SOURCE_TWMISSEDCALLS_H
#define SOURCE_TWMISSEDCALLS_H

#include "source/Widgets/TWControlledWindowWidget.h"

class QListWidget;
class QPushButton;

class TWMissedCalls : public TWControlledWindowWidget {
    Q_OBJECT

  public:
    TWMissedCalls(QWidget *parent, TWController *controller);
    ~TWMissedCalls() override;

    // Appends a row per stored entry (empty parts give none).
    void setupMissedCallList();
    QListWidget *GetList() const { return listWidget_; }
    QPushButton *GetClearButton() const { return clearButton_; }

  public slots:
    // Empties the stored list and the shown one.
    void clearMissedCallsList();

  private:
    QListWidget *listWidget_;
    QPushButton *clearButton_;
};

#endif
