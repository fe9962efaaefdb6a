#include "Kel/Ui/Qt/KelClientStatisticsDialog.h"

#include <atomic>
#include <new>

#include "Kel/Os/KelLog.h"
#include "Kel/Ui/KelUiLog.h"
#include "Kel/Ui/Qt/KelClientStatisticsRows.h"
#include "Kel/Ui/Qt/KelQtApplicationThread.h"

// Qt last: its keyword macros (slots, signals) meet names of the core's headers.
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

std::atomic<bool> statisticsNoViewLogged{false};

// The window: the bandwidth fields over the sent and received tables,
// refreshed every second from the dialog's participant.
class StatisticsWindow : public QDialog {
  public:
    explicit StatisticsWindow(KelClientStatisticsDialog *dialog) : dialog_(dialog) {
        setWindowTitle("Statistics");
        setAttribute(Qt::WA_DeleteOnClose);
        setMinimumSize(680, 544);
        resize(680, 544);
        auto *layout = new QVBoxLayout(this);

        auto *bandwidth = new QGroupBox("Bandwidth", this);
        auto *bandwidthLayout = new QHBoxLayout(bandwidth);
        const char *rowNames[] = {"Video", "Audio", "Application", "Total"};
        for (int side = 0; side < 2; ++side) {
            auto *box = new QGroupBox(side == 0 ? "TX" : "RX", bandwidth);
            auto *grid = new QGridLayout(box);
            grid->addWidget(new QLabel("Avail", box), 0, 1);
            grid->addWidget(new QLabel("Actual", box), 0, 2);
            const int base = side == 0 ? KEL_STATISTICS_TX_AVAILABLE : KEL_STATISTICS_RX_AVAILABLE;
            for (int row = 0; row < 4; ++row) {
                grid->addWidget(new QLabel(rowNames[row], box), row + 1, 0, Qt::AlignRight);
                fields_[base + 1 + row] = Field(box);
                grid->addWidget(fields_[base + 1 + row], row + 1, 2);
            }
            fields_[base] = Field(box);
            grid->addWidget(fields_[base], 4, 1);
            bandwidthLayout->addWidget(box);
        }
        layout->addWidget(bandwidth);

        auto *streams = new QHBoxLayout;
        for (int side = 0; side < 2; ++side) {
            auto *box = new QGroupBox(side == 0 ? "TX" : "RX", this);
            auto *boxLayout = new QVBoxLayout(box);
            for (int kind = 0; kind < 3; ++kind) {
                const auto table = static_cast<KelClientStatisticsTable>(side * 3 + kind);
                boxLayout->addWidget(new QLabel(KelClientStatisticsTableTitle(table), box));
                auto *widget = new QTableWidget(box);
                const std::vector<KelClientStatisticsColumn> &columns = KelClientStatisticsColumns(table);
                widget->setColumnCount(static_cast<int>(columns.size()));
                for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
                    widget->setHorizontalHeaderItem(c, new QTableWidgetItem(columns[c].header));
                    widget->setColumnWidth(c, columns[c].width);
                }
                widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
                widget->verticalHeader()->hide();
                widget->horizontalHeader()->setSectionsMovable(false);
                tables_[table] = widget;
                boxLayout->addWidget(widget);
            }
            streams->addWidget(box);
        }
        layout->addLayout(streams, 1);

        timer_ = new QTimer(this);
        timer_->setInterval(1000);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
        timer_->start();
        Refresh();
    }

    void Refresh() {
        KelClientStatisticsSnapshot snapshot;
        KelClientStatisticsDialogCollect_(dialog_, &snapshot);
        for (int f = 0; f < KEL_STATISTICS_FIELD_COUNT; ++f) {
            fields_[f]->setText(QString::fromStdString(snapshot.fields[f]));
        }
        for (int t = 0; t < KEL_STATISTICS_TABLE_COUNT; ++t) {
            QTableWidget *widget = tables_[t];
            const auto &rows = snapshot.tables[t];
            widget->setRowCount(static_cast<int>(rows.size()));
            for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
                for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) {
                    widget->setItem(r, c, new QTableWidgetItem(QString::fromStdString(rows[r][c])));
                }
            }
        }
        ++refreshes_;
    }

    QLabel *FieldAt(int field) const { return fields_[field]; }
    QTableWidget *TableAt(int table) const { return tables_[table]; }
    int Refreshes() const { return refreshes_; }

  private:
    static QLabel *Field(QWidget *parent) {
        auto *label = new QLabel(parent);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(50);
        return label;
    }

    KelClientStatisticsDialog *dialog_;
    QLabel *fields_[KEL_STATISTICS_FIELD_COUNT] = {};
    QTableWidget *tables_[KEL_STATISTICS_TABLE_COUNT] = {};
    QTimer *timer_ = nullptr;
    int refreshes_ = 0;
};

bool HaveWidgets() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

}  // namespace

// The window controller: the open window (null while none is), and an
// object on the application's thread that carries calls posted from other
// threads (they are dropped once it is gone).
struct KelClientStatisticsDialogImplementation {
    KelClientStatisticsDialog *dialog;
    QPointer<StatisticsWindow> window;
    QObject *anchor;
};

namespace {

void ShowOnGuiThread(KelClientStatisticsDialogImplementation *impl) {
    if (impl->window) {
        return;
    }
    impl->window = new StatisticsWindow(impl->dialog);
    impl->window->show();
}

void HideOnGuiThread(KelClientStatisticsDialogImplementation *impl) {
    if (impl->window) {
        StatisticsWindow *window = impl->window;
        impl->window = nullptr;
        window->close();  // deletes it: no timer tick reaches the dialog any more
        delete window;
    }
}

// Runs fn on the application's thread: at once there, else posted (and
// waited for when wait is true).
template <typename Fn>
void OnApplicationThread(KelClientStatisticsDialogImplementation *impl, bool wait, Fn fn) {
    KelQtOnApplicationThread(impl->anchor, wait, std::move(fn));
}

}  // namespace

KelClientStatisticsDialog *KelClientStatisticsDialogConstruct(KelClientStatisticsDialog *dialog,
                                                              KelLocalParticipant *localParticipant,
                                                              KelAllocator *allocator) {
    void *block = KelAllocatorAllocate(allocator, sizeof(KelClientStatisticsDialogImplementation));
    if (block == nullptr) {
        return nullptr;
    }
    auto *impl = new (block) KelClientStatisticsDialogImplementation{dialog, nullptr, nullptr};
    if (HaveWidgets()) {
        impl->anchor = new QObject;
        impl->anchor->moveToThread(QCoreApplication::instance()->thread());
    }
    dialog->implementation = impl;
    dialog->localParticipant = localParticipant;
    dialog->allocator = allocator;
    KelVectorConstructDefault(&dialog->localSources, allocator);
    KelVectorConstructDefault(&dialog->remoteParticipants, allocator);
    KelVectorConstructDefault(&dialog->remoteSources, allocator);
    return dialog;
}

void KelClientStatisticsDialogDestruct(KelClientStatisticsDialog *dialog) {
    KelClientStatisticsDialogImplementation *impl = dialog->implementation;
    if (impl->anchor != nullptr) {
        // The window and its timer go first: both refer to the dialog.
        if (HaveWidgets()) {
            QObject *anchor = impl->anchor;
            OnApplicationThread(impl, true, [impl, anchor] {
                HideOnGuiThread(impl);
                delete anchor;
            });
        } else {
            delete impl->anchor;  // the application is gone, and its windows with it
        }
        impl->anchor = nullptr;
    }
    impl->~KelClientStatisticsDialogImplementation();
    KelAllocatorDeallocate(dialog->allocator, impl, sizeof(KelClientStatisticsDialogImplementation));
    dialog->implementation = nullptr;
    KelVectorDestruct(&dialog->remoteSources);
    KelVectorDestruct(&dialog->remoteParticipants);
    KelVectorDestruct(&dialog->localSources);
}

void KelClientStatisticsDialogShowDialog(KelClientStatisticsDialog *dialog) {
    KelClientStatisticsDialogImplementation *impl = dialog->implementation;
    if (impl->anchor == nullptr || !HaveWidgets()) {
        if (!statisticsNoViewLogged.exchange(true)) {
            KEL_LOG_WARNING(KelUiGetLogCategory(), "Statistics dialog: no Qt application, not shown");
        }
        return;
    }
    OnApplicationThread(impl, false, [impl] { ShowOnGuiThread(impl); });
}

void KelClientStatisticsDialogHideDialog(KelClientStatisticsDialog *dialog) {
    KelClientStatisticsDialogImplementation *impl = dialog->implementation;
    if (impl->anchor == nullptr || !HaveWidgets()) {
        return;
    }
    OnApplicationThread(impl, false, [impl] { HideOnGuiThread(impl); });
}

QDialog *KelClientStatisticsDialogGetWindow_(KelClientStatisticsDialog *dialog) {
    return dialog->implementation->window;
}

void KelClientStatisticsDialogCollect_(KelClientStatisticsDialog *dialog, KelClientStatisticsSnapshot *snapshot) {
    KelClientStatisticsCollect(dialog->localParticipant, &dialog->localSources, &dialog->remoteParticipants,
                               &dialog->remoteSources, dialog->allocator, snapshot);
}
