#include "Kel/Ui/Qt/KelAudioDebugDialog.h"
#include "Kel/Ui/Qt/KelQtApplicationThread.h"

#include <new>

// Qt last: its keyword macros (slots, signals) meet names of the core's headers.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <utility>

namespace {

std::string AudioDebugMs(KelTime ns) { return std::to_string(static_cast<int>(ns / 1000000)); }

// The window: the two clocks over five stream rows, refreshed every second.
class AudioDebugWindow : public QDialog {
  public:
    explicit AudioDebugWindow(KelAudioDebugDialog *dialog) : dialog_(dialog) {
        setWindowTitle("Audio Debug");
        setAttribute(Qt::WA_DeleteOnClose);
        setFixedSize(640, 265);
        Label("Playback Clock", 10, 10, 100, Qt::AlignLeft);
        playbackClock_ = Label("", 120, 10, 80, Qt::AlignCenter);
        Label("Capture Clock", 220, 10, 100, Qt::AlignLeft);
        capturerClock_ = Label("", 330, 10, 80, Qt::AlignCenter);
        for (int r = 0; r < static_cast<int>(kelAudioDebugRows); ++r) {
            const int y = 60 + 45 * r;
            Row &row = rows_[r];
            row.name = Label("", 10, y - 20, 100, Qt::AlignCenter);
            row.progress = new QProgressBar(this);
            row.progress->setGeometry(120, y - 20, 250, 20);
            row.progress->setTextVisible(false);
            row.progress->setRange(0, 1);
            row.progress->setValue(0);
            row.current = Label("", 380, y - 20, 60, Qt::AlignCenter);
            Label("ms", 440, y - 20, 28, Qt::AlignRight);
            Label("Overrun:", 468, y - 30, 70, Qt::AlignRight);
            row.overrun = Label("", 543, y - 30, 60, Qt::AlignCenter);
            Label("ms", 603, y - 30, 28, Qt::AlignLeft);
            Label("Underrun:", 468, y - 10, 70, Qt::AlignRight);
            row.underrun = Label("", 543, y - 10, 60, Qt::AlignCenter);
            Label("ms", 603, y - 10, 28, Qt::AlignLeft);
            Label("0", 115, y, 10, Qt::AlignRight);
            row.low = Label("", 165, y, 30, Qt::AlignRight);
            row.high = Label("", 285, y, 30, Qt::AlignRight);
            row.max = Label("", 350, y, 30, Qt::AlignRight);
        }
        timer_ = new QTimer(this);
        timer_->setInterval(1000);
        QObject::connect(timer_, &QTimer::timeout, this, [this] { Refresh(); });
        timer_->start();
    }

    void Refresh() {
        KelAudioDebugSnapshot s;
        KelAudioDebugDialogCollect_(dialog_, &s);
        if (s.skipped) {
            return;
        }
        capturerClock_->setText(QString::fromStdString(s.capturerClock));
        playbackClock_->setText(QString::fromStdString(s.playbackClock));
        if (s.rowsUpdated) {
            for (int r = 0; r < static_cast<int>(kelAudioDebugRows); ++r) {
                const KelAudioDebugRow &d = s.rows[r];
                Row &row = rows_[r];
                row.name->setText(QString::fromStdString(d.name));
                row.low->setText(QString::fromStdString(d.low));
                row.high->setText(QString::fromStdString(d.high));
                row.max->setText(QString::fromStdString(d.max));
                row.current->setText(QString::fromStdString(d.current));
                row.overrun->setText(QString::fromStdString(d.overrun));
                row.underrun->setText(QString::fromStdString(d.underrun));
                row.progress->setRange(0, d.barMaximum);
                row.progress->setValue(d.barValue);
            }
        }
        ++refreshes_;
    }
    int Refreshes() const { return refreshes_; }

  private:
    struct Row {
        QLabel *name, *low, *high, *max, *current, *overrun, *underrun;
        QProgressBar *progress;
    };
    QLabel *Label(const char *text, int x, int y, int width, Qt::Alignment align) {
        auto *label = new QLabel(text, this);
        label->setGeometry(x, y, width, 20);
        label->setAlignment(align | Qt::AlignVCenter);
        return label;
    }

    KelAudioDebugDialog *dialog_;
    QLabel *playbackClock_ = nullptr;
    QLabel *capturerClock_ = nullptr;
    Row rows_[kelAudioDebugRows] = {};
    QTimer *timer_ = nullptr;
    int refreshes_ = 0;
};

bool AudioDebugHaveWidgets() { return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr; }

}  // namespace

struct KelAudioDebugDialogImplementation {
    KelAudioDebugDialog *dialog;
    QPointer<AudioDebugWindow> window;
    QObject *anchor;
};

namespace {

template <typename Fn>
void AudioDebugOnApplicationThread(KelAudioDebugDialogImplementation *impl, bool wait, Fn fn) {
    KelQtOnApplicationThread(impl->anchor, wait, std::move(fn));
}

void AudioDebugHide(KelAudioDebugDialogImplementation *impl) {
    if (impl->window) {
        AudioDebugWindow *window = impl->window;
        impl->window = nullptr;
        window->close();  // its timer goes with it
        delete window;
    }
}

}  // namespace

KelAudioDebugDialog *KelAudioDebugDialogConstruct(KelAudioDebugDialog *dialog, KelAudioPlaybackDevice *audioPlayback,
                                                  KelAudioCapturer *audioCapturer, KelAllocator *allocator) {
    if (KelMutexConstruct(&dialog->lock) == nullptr) {
        return nullptr;
    }
    void *block = KelAllocatorAllocate(allocator, sizeof(KelAudioDebugDialogImplementation));
    if (block == nullptr) {
        KelMutexDestruct(&dialog->lock);
        return nullptr;
    }
    auto *impl = new (block) KelAudioDebugDialogImplementation{dialog, nullptr, nullptr};
    if (AudioDebugHaveWidgets()) {
        impl->anchor = new QObject;
        impl->anchor->moveToThread(QCoreApplication::instance()->thread());
    }
    dialog->audioPlayback = audioPlayback;
    dialog->audioCapturer = audioCapturer;
    dialog->numberOfRows = kelAudioDebugRows;
    dialog->allocator = allocator;
    KelVectorConstructDefault(&dialog->debugInfos, allocator);
    dialog->implementation = impl;
    return dialog;
}

void KelAudioDebugDialogDestruct(KelAudioDebugDialog *dialog) {
    KelAudioDebugDialogImplementation *impl = dialog->implementation;
    if (impl->anchor != nullptr) {
        if (AudioDebugHaveWidgets()) {
            QObject *anchor = impl->anchor;
            AudioDebugOnApplicationThread(impl, true, [impl, anchor] {
                AudioDebugHide(impl);
                delete anchor;
            });
        } else {
            delete impl->anchor;
        }
    }
    impl->~KelAudioDebugDialogImplementation();
    KelAllocatorDeallocate(dialog->allocator, impl, sizeof(KelAudioDebugDialogImplementation));
    dialog->implementation = nullptr;
    KelVectorDestruct(&dialog->debugInfos);
    KelMutexDestruct(&dialog->lock);
}

void KelAudioDebugDialogSetAudioPlayback(KelAudioDebugDialog *dialog, KelAudioPlaybackDevice *audioPlayback) {
    KelMutexLocker locker(&dialog->lock);
    dialog->audioPlayback = audioPlayback;
}

void KelAudioDebugDialogSetAudioCapturer(KelAudioDebugDialog *dialog, KelAudioCapturer *audioCapturer) {
    KelMutexLocker locker(&dialog->lock);
    dialog->audioCapturer = audioCapturer;
}

void KelAudioDebugDialogShowDialog(KelAudioDebugDialog *dialog) {
    KelAudioDebugDialogImplementation *impl = dialog->implementation;
    if (impl->anchor == nullptr || !AudioDebugHaveWidgets()) {
        return;
    }
    AudioDebugOnApplicationThread(impl, false, [impl] {
        if (!impl->window) {
            impl->window = new AudioDebugWindow(impl->dialog);
            impl->window->show();
        }
    });
}

void KelAudioDebugDialogHideDialog(KelAudioDebugDialog *dialog) {
    KelAudioDebugDialogImplementation *impl = dialog->implementation;
    if (impl->anchor == nullptr || !AudioDebugHaveWidgets()) {
        return;
    }
    AudioDebugOnApplicationThread(impl, true, [impl] { AudioDebugHide(impl); });
}

void KelAudioDebugDialogCollect_(KelAudioDebugDialog *dialog, KelAudioDebugSnapshot *snapshot) {
    *snapshot = KelAudioDebugSnapshot{};
    KelMutexLocker locker(&dialog->lock);
    KelAudioPlaybackDevice *playback = dialog->audioPlayback;
    KelAudioCapturer *capturer = dialog->audioCapturer;
    if ((playback != nullptr && KelAudioPlaybackDeviceIsStartingOrStopping(playback)) ||
        (capturer != nullptr && KelAudioCapturerIsStartingOrStopping(capturer))) {
        snapshot->skipped = true;
        return;
    }
    if (capturer != nullptr) {
        snapshot->capturerClock = std::to_string(static_cast<int>(KelAudioCapturerGetMeasuredSampleRate(capturer)));
    }
    if (playback == nullptr) {
        return;
    }
    snapshot->rowsUpdated = true;
    snapshot->playbackClock = std::to_string(static_cast<int>(KelAudioPlaybackDeviceGetMeasuredSampleRate(playback)));
    KelAudioPlaybackDeviceGetActiveStreamDebug(playback, &dialog->debugInfos);
    const KelUint count = static_cast<KelUint>(KelVectorSize(&dialog->debugInfos));
    for (KelUint r = 0; r < dialog->numberOfRows && r < kelAudioDebugRows; ++r) {
        KelAudioDebugRow &row = snapshot->rows[r];
        if (r < count) {
            const KelAudioBufferDebugInfo *info = KelVectorAt(&dialog->debugInfos, r);
            row.name = KelStringGetCStr(&info->name);
            row.high = AudioDebugMs(info->high);
            row.low = AudioDebugMs(info->low);
            row.current = AudioDebugMs(info->buf);
            row.max = AudioDebugMs(info->max);
            row.overrun = AudioDebugMs(info->over);
            row.underrun = AudioDebugMs(info->under);
            row.barMaximum = static_cast<int>(info->max / 1000000);
            row.barValue = static_cast<int>(info->buf / 1000000);
        } else {
            row.barMaximum = 1;
            row.barValue = 0;
        }
    }
    KelVectorClear(&dialog->debugInfos);
}

QDialog *KelAudioDebugDialogGetWindow_(KelAudioDebugDialog *dialog) { return dialog->implementation->window.data(); }
