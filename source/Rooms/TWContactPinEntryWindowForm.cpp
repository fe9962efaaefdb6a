/*
 * Builds the PIN prompt's widgets at fixed positions in a window of fixed size. setupUi creates
 * the widgets and ends with retranslateUi, which fills in the translated texts and can be called
 * again alone, for instance after a language change. The widget pointers are set only by setupUi,
 * so it has to come first.
 */
#include "source/Rooms/TWContactPinEntryWindowForm.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void Ui_TWContactPinEntryWindow::setupUi(QWidget *window) {
    // A name the caller already gave the window is kept.
    if (window->objectName().isEmpty()) {
        window->setObjectName("TWContactPinEntryWindow");
    }
    // Equal minimum and maximum sizes stop the user from resizing the window.
    window->setMinimumSize(374, 210);
    window->setMaximumSize(374, 210);
    horizontalLayout = new QHBoxLayout(window);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayout->setSpacing(0);
    // Without margins ClientArea fills the window, so the positions below count from the window's
    // own corner.
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    ClientArea = new QWidget(window);
    ClientArea->setObjectName("ClientArea");
    ClientArea->setMaximumSize(374, 210);
    horizontalLayout->addWidget(ClientArea);

    QFont arial("Arial");
    arial.setPointSize(13);
    arial.setBold(false);
    arial.setItalic(false);
    pinMessageLabel = new QLabel(ClientArea);
    pinMessageLabel->setObjectName("pinMessageLabel");
    // The numbers are x, y, width and height: this label spans 120 to 351 across, inside the 374
    // pixel width.
    pinMessageLabel->setGeometry(120, 50, 231, 61);
    pinMessageLabel->setFont(arial);
    pinMessageLabel->setLayoutDirection(Qt::LeftToRight);
    pinMessageLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pinMessageLabel->setWordWrap(true);
    cancelButton = new QPushButton(ClientArea);
    cancelButton->setObjectName("cancelButton");
    cancelButton->setGeometry(60, 170, 129, 33);
    cancelButton->setCursor(Qt::PointingHandCursor);
    okButton = new QPushButton(ClientArea);
    okButton->setObjectName("okButton");
    // Starts at 190 because Cancel takes 60 to 189, which leaves one pixel between the buttons.
    okButton->setGeometry(190, 170, 129, 33);
    okButton->setCursor(Qt::PointingHandCursor);
    okButton->setFlat(false);
    Logo80x80 = new QWidget(ClientArea);
    Logo80x80->setObjectName("Logo80x80");
    Logo80x80->setGeometry(20, 22, 80, 80);
    lineEdit = new QLineEdit(ClientArea);
    lineEdit->setObjectName("lineEdit");
    lineEdit->setGeometry(110, 120, 171, 22);
    lineEdit->setMaxLength(15);
    lineEdit->setEchoMode(QLineEdit::Password);
    roomPinLabel = new QLabel(ClientArea);
    roomPinLabel->setObjectName("roomPinLabel");
    roomPinLabel->setGeometry(120, 100, 231, 20);
    roomPinLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Must stay last: it uses the buttons and the PIN label, which have to exist by then.
    retranslateUi(window);
}

// Leaves pinMessageLabel alone, since its text depends on the room; whoever uses the form fills
// it.
void Ui_TWContactPinEntryWindow::retranslateUi(QWidget *window) {
    window->setWindowTitle(QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_ROOM_PIN_REQUIRED"));
    cancelButton->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_PDB_CANCEL"));
    okButton->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_CDB_OK"));
    roomPinLabel->setText(QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_ROOM_PIN"));
}
