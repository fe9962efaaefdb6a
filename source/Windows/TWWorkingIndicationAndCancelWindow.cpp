/*
 * Builds a small frameless panel with a logo, a busy spinner, a message and one button, all
 * created and laid out in the constructor. The setters only change texts, and a click passes
 * through the slot to the ButtonClicked signal without closing or hiding anything. The child
 * widgets belong to the window through Qt's parent link, so the destructor has nothing to free.
 */
#include "source/Windows/TWWorkingIndicationAndCancelWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/Widgets/TWBusySpinner.h"

TWWorkingIndicationAndCancelWindow::TWWorkingIndicationAndCancelWindow(QWidget *parent) : TWWindowWidget(parent) {
    setObjectName("TWWorkingIndicationAndCancelWindow");
    // Placed by its owner every time: no remembered position.
    persistBounds = false;
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFixedSize(357, 397);
    // The dark tiled background the logo and the white message are drawn for.
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(QPixmap(":/images/TWWindow/logging_bg.png")));
    // The labels take their text colour from the window's palette, so the message turns white
    // without a setting of its own.
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    message_ = new QLabel(this);
    message_->setObjectName("Message");
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    QFont messageFont = message_->font();
    messageFont.setPixelSize(20);
    message_->setFont(messageFont);

    auto *logo = new QLabel(this);
    logo->setObjectName("TalvoLoggingLogo");
    logo->setFixedSize(153, 137);
    logo->setAlignment(Qt::AlignCenter);
    // Scaled to fit inside 153 by 137 with its proportions kept, so one side may come out shorter;
    // the centre alignment shares out the rest.
    logo->setPixmap(QPixmap(":/images/TWWindow/logging_logo.png").scaled(logo->size(), Qt::KeepAspectRatio,
                                                                          Qt::SmoothTransformation));

    loader_ = new TWBusySpinner(this);
    loader_->setObjectName("loaderImage");
    loader_->setFixedSize(57, 57);

    button_ = new QPushButton(QCoreApplication::translate("QTTW", "APP_STRINGS_PDB_CANCEL"), this);
    button_->setObjectName("AbortOKActionButton");
    button_->setFixedSize(120, 40);
    QFont buttonFont = button_->font();
    buttonFont.setPixelSize(16);
    button_->setFont(buttonFont);
    // The slot's name also fits the pattern of QMetaObject::connectSlotsByName(). Calling that on
    // this window as well would emit ButtonClicked twice per press.
    connect(button_, &QPushButton::clicked, this, &TWWorkingIndicationAndCancelWindow::on_AbortOKActionButton_clicked);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 32, 16, 21);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(loader_, 0, Qt::AlignHCenter);
    layout->addSpacing(17);
    // Added without an alignment, unlike the others, so the label gets the full width of 357 - 16
    // - 16 = 325 for its word wrap. The equal stretches above the loader and below the message
    // keep the two midway between logo and button.
    layout->addWidget(message_);
    layout->addStretch(1);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    // The loader turns from the start, shown or not.
    loader_->Start();
}

TWWorkingIndicationAndCancelWindow::~TWWorkingIndicationAndCancelWindow() = default;

void TWWorkingIndicationAndCancelWindow::SetMessageText(const QString &text) { message_->setText(text); }

// Changes the label alone: whatever the button says, a press still emits ButtonClicked.
void TWWorkingIndicationAndCancelWindow::SetButtonText(const QString &text) { button_->setText(text); }

QString TWWorkingIndicationAndCancelWindow::GetMessageText() const { return message_->text(); }

bool TWWorkingIndicationAndCancelWindow::IsTurning() const { return loader_->IsRunning(); }

void TWWorkingIndicationAndCancelWindow::on_AbortOKActionButton_clicked() { emit ButtonClicked(); }
