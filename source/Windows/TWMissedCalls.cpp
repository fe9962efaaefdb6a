/*
 * Shows the missed calls kept in the configuration as one semicolon-separated string, a row for
 * each entry. The list is read once, in the constructor, so calls stored later do not appear in an
 * open window. Clearing writes to the same group and key that the reading uses, so a window built
 * afterwards starts without the old entries.
 */
#include "source/Windows/TWMissedCalls.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "source/Application/TWApplication.h"

namespace {
const char *const kMissedCallsGroup = "TWMissedCalls";
const char *const kMissedCallsKey = "missedcalls";
}  // namespace

TWMissedCalls::TWMissedCalls(QWidget *parent, TWController *controller) : TWControlledWindowWidget(parent, controller) {
    setObjectName("TWMissedCalls");
    setWindowTitle(QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_ALL_MISSED_CALLS"));
    resize(400, 300);
    listWidget_ = new QListWidget(this);
    listWidget_->setObjectName("listWidget");
    clearButton_ = new QPushButton(QCoreApplication::translate("QTTW", "APP_STRINGS_EVENTS_CLEAREVENTS_ACCEPT"), this);
    clearButton_->setObjectName("clearButton");
    clearButton_->setMinimumSize(114, 32);
    connect(clearButton_, &QPushButton::clicked, this, &TWMissedCalls::clearMissedCallsList);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(clearButton_);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 16, 8);
    layout->addWidget(listWidget_);
    layout->addLayout(buttons);

    setupMissedCallList();
    listWidget_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    listWidget_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view takes ownership of the new bar and deletes the one it replaces.
    listWidget_->setVerticalScrollBar(new QScrollBar(Qt::Vertical, listWidget_));
}

TWMissedCalls::~TWMissedCalls() = default;

// Adds rows without clearing the list first, so a second call would repeat them.
void TWMissedCalls::setupMissedCallList() {
    const QVariant stored = TWApplication::GetConfig(kMissedCallsGroup, kMissedCallsKey);
    const QString text = stored.isValid() ? stored.toString() : QString();
    // A stored "a;;b;" gives the two rows a and b. An entry cannot itself contain a semicolon, as
    // it would be split into two rows.
    for (const QString &entry : text.split(';', Qt::SkipEmptyParts)) {
        listWidget_->addItem(entry);
    }
}

void TWMissedCalls::clearMissedCallsList() {
    TWApplication::SetConfig(kMissedCallsGroup, kMissedCallsKey, QString());
    listWidget_->clear();
}
