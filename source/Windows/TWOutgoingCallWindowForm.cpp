/*
 * Builds the call panel's widgets at fixed coordinates inside the client area that
 * TWPopupPanelFormSetup provides. The pointers it fills in are valid only after setupUi, and the
 * texts it sets are placeholders that the window replaces.
 */
#include "source/Windows/TWOutgoingCallWindowForm.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "source/Widgets/TWImageWidget.h"
#include "source/Windows/TWPopupPanelForm.h"

void Ui_TWOutgoingCallWindow::setupUi(QWidget *window) {
    // The frame comes first, since the widgets below are created as children of its
    // CallWindowClient.
    const TWPopupPanelForm panel = TWPopupPanelFormSetup(window, "TWOutgoingCallWindow", 428, 222);
    horizontalLayout = panel.horizontalLayout;
    CallWindowClient = panel.CallWindowClient;

    AbortOKActionButton = new QPushButton(CallWindowClient);
    AbortOKActionButton->setObjectName("AbortOKActionButton");
    AbortOKActionButton->setGeometry(158, 172, 120, 40);
    OutgoingCallText = new QLabel(CallWindowClient);
    OutgoingCallText->setObjectName("OutgoingCallText");
    OutgoingCallText->setGeometry(30, 72, 371, 51);
    OutgoingCallText->setAlignment(Qt::AlignCenter);
    // Callee names come from the portal: shown as text, never as markup.
    OutgoingCallText->setTextFormat(Qt::PlainText);
    TalvoLogo = new TWImageWidget(CallWindowClient);
    TalvoLogo->setObjectName("TalvoLogo");
    TalvoLogo->setGeometry(140, 10, 151, 50);
    TalvoLogo->setMinimumSize(151, 50);
    TalvoLogo->setMaximumSize(151, 50);
    ProgressBar = new QProgressBar(CallWindowClient);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setGeometry(68, 136, 291, 23);
    // The range's end equals the end value of the window's animation, 30; if one changes, the
    // other must too, or the bar would fill early or stop short.
    ProgressBar->setMaximum(30);
    ProgressBar->setValue(30);
    ProgressBar->setTextVisible(false);
    ProgressBar->setInvertedAppearance(false);
    // Runs last because it writes to the button and the label, which must exist by then.
    retranslateUi(window);
}

void Ui_TWOutgoingCallWindow::retranslateUi(QWidget *window) {
    window->setWindowTitle(QCoreApplication::translate("QTTW", "Form"));
    AbortOKActionButton->setText(QCoreApplication::translate("QTTW", "PushButton"));
    OutgoingCallText->setText(QCoreApplication::translate("QTTW", "TextLabel"));
}
