/*
 * Shows the log category grid in a Qt window. The window keeps no state of its own beyond the
 * grid: a click is passed to the grid, which updates the listener, and the check marks are then
 * redrawn from the grid. Construct prepares the controller, ShowDialog builds a window when none
 * is open, and Destruct closes it; the latter two move to the application's thread, where the
 * window is made and deleted. When the user closes the window it deletes itself and the
 * controller's pointer turns null, so the next ShowDialog builds a new one that reads the listener
 * afresh.
 */
#include "Kel/Ui/Qt/KelLogDialog.h"

#include <new>

#include "Kel/Ui/Qt/KelLogDialogGrid.h"
#include "Kel/Ui/Qt/KelQtApplicationThread.h"

// Qt last: its keyword macros (slots, signals) meet names of the core's headers.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QPointer>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>
#include <utility>

namespace {

// The window: "Verbose" over the grid. Cells are not user-checkable: a click
// goes to the grid, and the cells are redrawn from it.
class LogWindow : public QDialog {
  public:
    // The dialog is read only during construction, but the grid keeps the listener's pointer, so
    // the listener must outlive the window.
    explicit LogWindow(KelLogDialog *dialog) {
        setWindowTitle(QString::fromUtf8(KelStringGetCStr(&dialog->name)));
        // Closing deletes the window, so it must come from new, and holders need a QPointer to
        // notice.
        setAttribute(Qt::WA_DeleteOnClose);
        // Comes before the widgets, which take the row count and the Verbose state from it.
        KelLogDialogGridBuild(&grid_, dialog->listener);
        auto *layout = new QVBoxLayout(this);
        verbose_ = new QCheckBox("Verbose", this);
        verbose_->setChecked(grid_.verbose);
        // The box has already flipped itself when clicked arrives; setting it from the grid keeps
        // the two equal. Since setChecked does not emit clicked, the handler does not call itself.
        QObject::connect(verbose_, &QCheckBox::clicked, this, [this] {
            KelLogDialogGridClickVerbose(&grid_);
            verbose_->setChecked(grid_.verbose);
        });
        layout->addWidget(verbose_);
        // Column 0 holds the category and level n sits in column n + 1, ten columns in all.
        table_ = new QTableWidget(static_cast<int>(grid_.rows.size()), kelLogDialogLevels + 1, this);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->verticalHeader()->hide();
        table_->horizontalHeader()->setSectionsMovable(false);
        table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table_->setHorizontalHeaderItem(0, new QTableWidgetItem(""));
        table_->setColumnWidth(0, 220);
        for (int level = 0; level < kelLogDialogLevels; ++level) {
            table_->setHorizontalHeaderItem(level + 1, new QTableWidgetItem(KelLogDialogLevelTitle(level)));
            table_->setColumnWidth(level + 1, 55);
        }
        // Table rows and grid rows share their index, so the table must not be sorted on its own.
        // The items have to exist before ShowRow, which uses them without a null check; the table
        // owns them.
        for (int r = 0; r < static_cast<int>(grid_.rows.size()); ++r) {
            auto *category = new QTableWidgetItem(QString::fromStdString(grid_.rows[r].name));
            category->setToolTip(QString::fromStdString(KelLogDialogGridDescription(&grid_, static_cast<size_t>(r))));
            table_->setItem(r, 0, category);
            for (int level = 0; level < kelLogDialogLevels; ++level) {
                table_->setItem(r, level + 1, new QTableWidgetItem);
            }
            ShowRow(r);
        }
        // A click in column 3 means level 2, "Warning". Either kind of click changes a single
        // category, so redrawing its row is enough.
        QObject::connect(table_, &QTableWidget::cellClicked, this, [this](int row, int column) {
            if (column == 0) {
                KelLogDialogGridClickCategory(&grid_, static_cast<size_t>(row));
            } else {
                KelLogDialogGridClickLevel(&grid_, static_cast<size_t>(row), column - 1);
            }
            ShowRow(row);
        });
        // A level header changes that level for the whole column, hence the redraw of all rows.
        // The category header does nothing.
        QObject::connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
            if (column > 0) {
                KelLogDialogGridClickHeader(&grid_, column - 1);
                for (int r = 0; r < table_->rowCount(); ++r) {
                    ShowRow(r);
                }
            }
        });
        layout->addWidget(table_, 1);
        resize(750, 400);
    }

    QTableWidget *Table() const { return table_; }
    QCheckBox *Verbose() const { return verbose_; }

  private:
    static Qt::CheckState State(bool on) { return on ? Qt::Checked : Qt::Unchecked; }
    void ShowRow(int r) {
        const KelLogDialogGridRow &row = grid_.rows[static_cast<size_t>(r)];
        table_->item(r, 0)->setCheckState(State(row.categoryOn));
        for (int level = 0; level < kelLogDialogLevels; ++level) {
            table_->item(r, level + 1)->setCheckState(State(row.levels[level]));
        }
    }

    KelLogDialogGrid grid_;
    QCheckBox *verbose_ = nullptr;
    QTableWidget *table_ = nullptr;
};

// False without an application object and also with a plain QCoreApplication, which cannot show
// widgets.
bool LogDialogHaveWidgets() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// The window controller: the open window (null while none is), and an
// object on the application's thread that carries calls from other threads.
struct KelLogDialogImplementation {
    KelLogDialog *dialog;
    // Turns null by itself when the window is deleted, including when the user closes it.
    QPointer<LogWindow> window;
    // Null when the controller was constructed without a QApplication; ShowDialog then does
    // nothing, even if an application is started later.
    QObject *anchor;
};

namespace {

// Without wait the caller may have returned before fn runs, so fn must capture by value and what
// it points to must still exist.
template <typename Fn>
void LogDialogOnApplicationThread(KelLogDialogImplementation *impl, bool wait, Fn fn) {
    KelQtOnApplicationThread(impl->anchor, wait, std::move(fn));
}

}  // namespace

// A null name gives an empty title. The name is released again if the controller cannot be
// allocated, so a null return leaves nothing to destruct.
KelLogDialog *KelLogDialogConstruct(KelLogDialog *dialog, const char *name, KelLogListener *listener,
                                    KelAllocator *allocator) {
    if (KelStringConstructCStr(&dialog->name, name != nullptr ? name : "", allocator) == nullptr) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(allocator, sizeof(KelLogDialogImplementation));
    if (block == nullptr) {
        KelStringDestruct(&dialog->name);
        return nullptr;
    }
    // Built in place in the allocator's memory, so Destruct has to run the destructor by hand
    // before giving the block back.
    auto *impl = new (block) KelLogDialogImplementation{dialog, nullptr, nullptr};
    if (LogDialogHaveWidgets()) {
        impl->anchor = new QObject;
        impl->anchor->moveToThread(QCoreApplication::instance()->thread());
    }
    dialog->implementation = impl;
    dialog->listener = listener;
    dialog->allocator = allocator;
    return dialog;
}

void KelLogDialogDestruct(KelLogDialog *dialog) {
    KelLogDialogImplementation *impl = dialog->implementation;
    if (impl->anchor != nullptr) {
        if (LogDialogHaveWidgets()) {
            QObject *anchor = impl->anchor;
            // Waits because the call uses impl, which is freed right afterwards. From another
            // thread this returns only once the application's event loop has run the call.
            LogDialogOnApplicationThread(impl, true, [impl, anchor] {
                if (impl->window) {
                    LogWindow *window = impl->window;
                    // close() merely schedules the deletion for later, so the window is deleted
                    // directly to be gone before the dialog is. The pointer is cleared first, so
                    // the controller no longer refers to a window being torn down.
                    impl->window = nullptr;
                    window->close();
                    delete window;
                }
                delete anchor;
            });
        } else {
            delete impl->anchor;
        }
    }
    impl->~KelLogDialogImplementation();
    KelAllocatorDeallocate(dialog->allocator, impl, sizeof(KelLogDialogImplementation));
    dialog->implementation = nullptr;
    KelStringDestruct(&dialog->name);
}

void KelLogDialogShowDialog(KelLogDialog *dialog) {
    KelLogDialogImplementation *impl = dialog->implementation;
    if (impl->anchor == nullptr || !LogDialogHaveWidgets()) {
        return;
    }
    // The check for an open window is made inside the posted call, so of two quick requests from
    // other threads the second finds the first one's window.
    LogDialogOnApplicationThread(impl, false, [impl] {
        if (!impl->window) {
            impl->window = new LogWindow(impl->dialog);
            impl->window->show();
        }
    });
}

QDialog *KelLogDialogGetWindow_(KelLogDialog *dialog) { return dialog->implementation->window.data(); }
