#include "source/Windows/TWStatusWindow.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>

TWStatusWindow::TWStatusWindow(QWidget *parent, TWController *controller)
    : TWControlledWindowWidget(parent, controller), ui(new Ui_TWStatusWindow) {
    ui->setupUi(this);
    d = QSharedPointer<TWStatusWindowPrivate>::create();
    connect(ui->StatusWindowCancelButton, &QPushButton::clicked, this, &TWStatusWindow::OnClickedClose);
    ui->listStatus->setStyleSheet(
        "QListWidget {background-color: transparent;}"
        "QListWidget::item {background-color: transparent;}"
        "QListWidget::item {selection-color: black;}"
        "QListWidget::item {color: #CF5300;}"
        "QListWidget::item {padding: 5px;}");
    ui->listStatus->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Long lines wrap to the list's width rather than scroll sideways.
    ui->listStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui->listStatus->setResizeMode(QListView::Adjust);
}

TWStatusWindow::~TWStatusWindow() { delete ui; }

QListWidget *TWStatusWindow::GetList() const { return ui->listStatus; }

QStringList TWStatusWindow::GetLines() const {
    QStringList lines;
    for (int i = 0; i < ui->listStatus->count(); ++i) {
        lines << ui->listStatus->item(i)->text();
    }
    return lines;
}

void TWStatusWindow::OnAppendMessage(TWRequestResponse *message) {
    if (message == nullptr) {
        return;
    }
    d->OnAppendMessage(ui->listStatus, message);
    delete message;
}

void TWStatusWindow::OnClickedClose() { close(); }

// Emptied and closed; the window's place is not remembered.
void TWStatusWindow::closeEvent(QCloseEvent *event) {
    ui->listStatus->clear();
    event->accept();
}

void TWStatusWindow::LocalizeUI() { ui->retranslateUi(this); }
