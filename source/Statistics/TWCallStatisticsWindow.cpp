/*
 * Builds a window of named value labels and a participants table, and keeps them current by
 * request and answer. Showing the window switches collection on and starts a timer whose ticks
 * emit requests; hiding it reverses both. Answers arrive in OnResponse, which passes readings to
 * Fill and the server address straight to its label. The field names tie the halves together: the
 * constructor registers each label under a name, and SetValue looks it up by the same name.
 */
#include "source/Statistics/TWCallStatisticsWindow.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>

#include "source/Application/TWApplication.h"
#include "source/Requests/TWRequestResponseGetCallStatistics.h"

namespace {

// One fixed translation context serves all texts here, including those in the plain tables, which
// belong to no class.
QString Tr(const char *text) { return QCoreApplication::translate("QTTW", text); }

// The participants table's columns.
const char *const kColumns[] = {"Participant", "Resolution", "Video kbps", "Audio kbps", "Received fps",
                                "Decoded fps", "Rendered fps", "FIRs", "NACKs"};

}  // namespace

// Builds all widgets once, with start values; no request is sent and the timer isn't started until
// the window is shown.
TWCallStatisticsWindow::TWCallStatisticsWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller) {
    // A name that is already set by this point is kept.
    if (objectName().isEmpty()) {
        setObjectName("TWCallStatisticsWindow");
    }
    setWindowTitle(Tr("Conference Status"));
    resize(960, 680);

    // Makes a value label and registers it in values_ under its field name, which is also its
    // object name. The label has no parent at first; adding it to a group's grid gives it one, so
    // the group box deletes it.
    auto value = [this](const char *field, const QString &initial) {
        auto *label = new QLabel(initial);
        label->setObjectName(field);
        label->setFrameShape(QFrame::Box);
        label->setFrameShadow(QFrame::Sunken);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Wide enough for a resolution or three frame rates as they change.
        label->setMinimumWidth(100);
        values_.insert(field, label);
        return label;
    };

    auto *bandwidth = new QGroupBox(Tr("Bandwidth (kbps)"), this);
    auto *bandwidthGrid = new QGridLayout(bandwidth);
    bandwidthGrid->addWidget(new QLabel(Tr("Send")), 0, 1, Qt::AlignRight);
    bandwidthGrid->addWidget(new QLabel(Tr("Receive")), 0, 2, Qt::AlignRight);
    // Each row names its send and receive fields. The names must match those in Fill exactly,
    // since a value for an unknown name is dropped silently and its label would stay at "0".
    const struct {
        const char *name;
        const char *send;
        const char *receive;
    } rows[] = {
        {"Video", "bandwidthSendVideoActual", "bandwidthReceiveVideoActual"},
        {"Audio", "bandwidthSendAudioActual", "bandwidthReceiveAudioActual"},
        {"Content", "bandwidthSendAppActual", "bandwidthReceiveAppActual"},
        {"Total available", "bandwidthSendTotalAvailable", "bandwidthReceiveTotalAvailable"},
        {"Total", "bandwidthSendTotalActual", "bandwidthReceiveTotalActual"},
        {"Maximum (-1 automatic)", "videoSendMax", "videoRecvMax"},
    };
    // Grid row 0 holds the Send and Receive headings, so the values start at row 1.
    int row = 1;
    for (const auto &r : rows) {
        bandwidthGrid->addWidget(new QLabel(Tr(r.name)), row, 0);
        bandwidthGrid->addWidget(value(r.send, "0"), row, 1);
        bandwidthGrid->addWidget(value(r.receive, "0"), row, 2);
        ++row;
    }

    auto *video = new QGroupBox(Tr("Video sent"), this);
    auto *videoGrid = new QGridLayout(video);
    const struct {
        const char *name;
        const char *field;
        const char *initial;
    } videoRows[] = {
        {"Resolution", "videoResolution", "0 x 0"},
        {"Capture / encode / send fps", "videoFps", "0 / 0 / 0"},
        {"I-frames", "videoIFrames", "0"},
        {"FIRs", "videoFIRs", "0"},
        {"NACKs", "videoNacks", "0"},
        {"Round trip (ms)", "videoRtt", "0"},
        {"Layers (temporal / spatial)", "videoLayers", "0 / 0"},
    };
    // This grid has no heading row, so it starts at 0.
    row = 0;
    for (const auto &r : videoRows) {
        videoGrid->addWidget(new QLabel(Tr(r.name)), row, 0);
        videoGrid->addWidget(value(r.field, r.initial), row, 1);
        ++row;
    }

    auto *system = new QGroupBox(Tr("System"), this);
    auto *systemGrid = new QGridLayout(system);
    systemGrid->addWidget(new QLabel(Tr("CPU (%)")), 0, 0);
    systemGrid->addWidget(value("cpuPercent", "0"), 0, 1);
    systemGrid->addWidget(new QLabel(Tr("Echo coupling")), 1, 0);
    systemGrid->addWidget(value("audioEchoCoupling", "0"), 1, 1);
    systemGrid->addWidget(new QLabel(Tr("Media server")), 2, 0);
    systemGrid->addWidget(value("serverAddress", ""), 2, 1);
    // The empty row 3 takes the spare height and keeps the three rows above it together at the
    // top.
    systemGrid->setRowStretch(3, 1);

    // The transmit rate shaper: per class of the outgoing media, the queueing
    // delay (ms) and the packets, frames and drops it counted; the
    // retransmission classes count no frames or drops.
    auto *shaper = new QGroupBox(Tr("Rate shaper"), this);
    auto *shaperGrid = new QGridLayout(shaper);
    const char *const shaperColumns[] = {"Delay (ms)", "Packets", "Frames", "Drops"};
    for (int column = 0; column < int(std::size(shaperColumns)); ++column) {
        // Column 0 is kept for the class names, so "Drops", at index 3, heads grid column 4.
        shaperGrid->addWidget(new QLabel(Tr(shaperColumns[column])), 0, column + 1, Qt::AlignRight);
    }
    const struct {
        const char *name;
        const char *fields[4];
    } shaperRows[] = {
        {"Video", {"shaperVideoDelay", "shaperVideoPackets", "shaperVideoFrames", "shaperVideoDrops"}},
        {"Content", {"shaperAppDelay", "shaperAppPackets", "shaperAppFrames", "shaperAppDrops"}},
        {"Video retransmission", {"shaperVideoRetransmitDelay", "shaperVideoRetransmitPackets", nullptr, nullptr}},
        {"Content retransmission", {"shaperAppRetransmitDelay", "shaperAppRetransmitPackets", nullptr, nullptr}},
    };
    row = 1;
    for (const auto &r : shaperRows) {
        shaperGrid->addWidget(new QLabel(Tr(r.name)), row, 0);
        for (int column = 0; column < 4; ++column) {
            // A null field leaves its grid cell empty and registers no label.
            if (r.fields[column] != nullptr) {
                shaperGrid->addWidget(value(r.fields[column], "0"), row, column + 1);
            }
        }
        ++row;
    }

    // Starts without rows; Fill sets their number from each reading.
    participants_ = new QTableWidget(0, int(std::size(kColumns)), this);
    participants_->setObjectName("participantsTable");
    QStringList headers;
    for (const char *column : kColumns) {
        headers << Tr(column);
    }
    participants_->setHorizontalHeaderLabels(headers);
    participants_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all sections, which would otherwise set the name column back to
    // fitting its contents. Stretched, that column takes the width the numbers leave over.
    participants_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    participants_->verticalHeader()->setVisible(false);
    participants_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    participants_->setSelectionMode(QAbstractItemView::NoSelection);

    auto *top = new QHBoxLayout();
    top->addWidget(bandwidth);
    top->addWidget(video);
    top->addWidget(system);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    auto *middle = new QHBoxLayout();
    middle->addWidget(shaper);
    middle->addStretch(1);
    layout->addLayout(middle);
    // The stretch factor gives extra window height to the table rather than to the groups above
    // it.
    layout->addWidget(participants_, 1);

    refreshTimer_ = new QTimer(this);
    // Only showEvent starts the timer, so a window that was never shown sends no requests.
    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &TWCallStatisticsWindow::Refresh);
}

TWCallStatisticsWindow::~TWCallStatisticsWindow() { refreshTimer_->stop(); }

// Emits a newly allocated request for one operation and keeps no pointer to it; the answer is
// matched later by the operation it carries, not by the order of sending.
void TWCallStatisticsWindow::Send(int operation) {
    emit SendRequest(new TWRequestResponseGetCallStatistics(TWStatisticsOperation_(operation)));
}

void TWCallStatisticsWindow::Refresh() { Send(TW_STATISTICS_OPERATION_GET_STATISTICS); }

void TWCallStatisticsWindow::showEvent(QShowEvent *event) {
    TWControlledWindowWidget::showEvent(event);
    // Collection is switched on before anything is read. The server address is asked for once per
    // showing, while the readings repeat.
    Send(TW_STATISTICS_OPERATION_ENABLE);
    Send(TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS);
    // The first reading is asked for at once, as the timer's first tick comes only after a full
    // interval.
    Refresh();
    refreshTimer_->start();
}

void TWCallStatisticsWindow::hideEvent(QHideEvent *event) {
    // The timer stops before collection is switched off, so that no tick asks for a reading
    // afterwards.
    refreshTimer_->stop();
    Send(TW_STATISTICS_OPERATION_DISABLE);
    TWControlledWindowWidget::hideEvent(event);
}

// Takes ownership of the answer whatever its type or result, so the sender must not use it after
// this call.
void TWCallStatisticsWindow::OnResponse(TWRequestResponse *response) {
    // Gives null for an answer of another kind, which is then just deleted.
    auto *statistics = qobject_cast<TWRequestResponseGetCallStatistics *>(response);
    // A failed answer changes nothing: the labels and the table keep the last values shown.
    if (statistics != nullptr && statistics->GetResponse() != TW_RESPONSE_TYPE_FAILURE) {
        if (statistics->operation == TW_STATISTICS_OPERATION_GET_STATISTICS) {
            Fill(statistics);
        } else if (statistics->operation == TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS) {
            TW_LOG(TW_LOG_INFO, "Received host for ping");
            SetValue("serverAddress", statistics->serverAddress);
        }
    }
    delete response;
}

void TWCallStatisticsWindow::SetValue(const char *field, const QString &text) {
    // The map gives null for a name that was never registered, and the text is then ignored.
    if (QLabel *label = values_.value(field)) {
        label->setText(text);
    }
}

// Writes one reading into the labels and rebuilds the table's cells. It only reads the answer,
// which OnResponse deletes afterwards.
void TWCallStatisticsWindow::Fill(const TWRequestResponseGetCallStatistics *s) {
    const struct {
        const char *field;
        // A 64-bit signed type lets negative values, such as the -1 of an automatic maximum, and
        // 32-bit unsigned counts share one table and one conversion.
        qint64 value;
    } numbers[] = {
        {"bandwidthSendVideoActual", s->bandwidthSendVideoActual},
        {"bandwidthSendAudioActual", s->bandwidthSendAudioActual},
        {"bandwidthSendAppActual", s->bandwidthSendAppActual},
        {"bandwidthSendTotalAvailable", s->bandwidthSendTotalAvailable},
        {"bandwidthSendTotalActual", s->bandwidthSendTotalActual},
        {"bandwidthReceiveVideoActual", s->bandwidthReceiveVideoActual},
        {"bandwidthReceiveAudioActual", s->bandwidthReceiveAudioActual},
        {"bandwidthReceiveAppActual", s->bandwidthReceiveAppActual},
        {"bandwidthReceiveTotalAvailable", s->bandwidthReceiveTotalAvailable},
        {"bandwidthReceiveTotalActual", s->bandwidthReceiveTotalActual},
        {"videoSendMax", s->videoSendMax},
        {"videoRecvMax", s->videoRecvMax},
        {"videoIFrames", s->videoIFrames},
        {"videoFIRs", s->videoFIRs},
        {"videoNacks", s->videoNacks},
        {"videoRtt", s->videoRtt},
        {"cpuPercent", s->cpuPercent},
        {"shaperVideoDelay", s->shaperVideoDelay},
        {"shaperVideoPackets", s->shaperVideoPackets},
        {"shaperVideoFrames", s->shaperVideoFrames},
        {"shaperVideoDrops", s->shaperVideoDrops},
        {"shaperAppDelay", s->shaperAppDelay},
        {"shaperAppPackets", s->shaperAppPackets},
        {"shaperAppFrames", s->shaperAppFrames},
        {"shaperAppDrops", s->shaperAppDrops},
        {"shaperVideoRetransmitDelay", s->shaperVideoRetransmitDelay},
        {"shaperVideoRetransmitPackets", s->shaperVideoRetransmitPackets},
        {"shaperAppRetransmitDelay", s->shaperAppRetransmitDelay},
        {"shaperAppRetransmitPackets", s->shaperAppRetransmitPackets},
    };
    for (const auto &n : numbers) {
        SetValue(n.field, QString::number(n.value));
    }
    // These labels combine several numbers, so they can't go through the table above; 1280 and 720
    // give "1280 x 720".
    SetValue("videoResolution", QString("%1 x %2").arg(s->videoWidth).arg(s->videoHeight));
    SetValue("videoFps", QString("%1 / %2 / %3").arg(s->videoCaptureFps).arg(s->videoEncodeFps).arg(s->videoSendFps));
    SetValue("videoLayers", QString("%1 / %2").arg(s->videoTemporalLayers).arg(s->videoSpatialLayers));
    // -99: the client library has no value.
    SetValue("audioEchoCoupling", s->audioEchoCoupling == -99 ? QString("--") : QString::number(s->audioEchoCoupling));

    // Shrinking removes the surplus rows with their items; rows added by growing have no items
    // until the loop below sets them.
    participants_->setRowCount(s->GetNumberOfParticipants());
    for (int i = 0; i < s->GetNumberOfParticipants(); ++i) {
        const TWParticipantStatistics *p = s->GetParticipant(unsigned(i));
        QStringList cells;
        // Without a participant the list stays empty and the row is blanked, so no earlier
        // participant's numbers remain in it.
        if (p != nullptr) {
            // The address stands in for a missing name. The order of these cells must follow
            // kColumns, as they are matched to the headings by position alone.
            cells << (p->participantName.isEmpty() ? p->participantUri : p->participantName)
                  << QString("%1 x %2").arg(p->frameWidth).arg(p->frameHeight) << QString::number(p->videoRxKbps)
                  << QString::number(p->audioRxKbps) << QString::number(p->fpsReceived)
                  << QString::number(p->fpsDecoded) << QString::number(p->fpsRendered) << QString::number(p->firs)
                  << QString::number(p->nacks);
        }
        for (int column = 0; column < participants_->columnCount(); ++column) {
            // Reading past the end of the list gives an empty text, which covers the row without a
            // participant.
            auto *item = new QTableWidgetItem(cells.value(column));
            item->setTextAlignment(column == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter)
                                               : int(Qt::AlignRight | Qt::AlignVCenter));
            // The table owns the item and deletes the one it replaces, so repeated readings don't
            // pile up items.
            participants_->setItem(i, column, item);
        }
    }
}
