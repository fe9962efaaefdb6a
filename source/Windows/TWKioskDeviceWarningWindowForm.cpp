/*
 * Builds the warning's widgets inside a shared popup panel: TWPopupPanelFormSetup supplies the
 * layout and the client widget, setupUi places the button, text and logo in that client at fixed
 * coordinates, and retranslateUi fills in the texts.
 */
#include "source/Windows/TWKioskDeviceWarningWindowForm.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "source/Widgets/TWImageWidget.h"
#include "source/Windows/TWPopupPanelForm.h"

void Ui_TWKioskDeviceWarningWindow::setupUi(QWidget *window) {
    const TWPopupPanelForm panel = TWPopupPanelFormSetup(window, "TWKioskDeviceWarningWindow", 400, 228);
    window->setMinimumSize(400, 228);
    // The width is locked at 400, while the height may be 228 or 229.
    window->setMaximumSize(400, 229);
    horizontalLayout = panel.horizontalLayout;
    CallWindowClient = panel.CallWindowClient;
    AbortOKActionButton = new QPushButton(CallWindowClient);
    AbortOKActionButton->setObjectName("AbortOKActionButton");
    // Centred on a width of 400: 140 to the left, 120 for the button, 140 to the right.
    AbortOKActionButton->setGeometry(140, 180, 120, 40);
    OutgoingCallText = new QLabel(CallWindowClient);
    OutgoingCallText->setObjectName("OutgoingCallText");
    OutgoingCallText->setGeometry(20, 90, 361, 71);
    OutgoingCallText->setAlignment(Qt::AlignCenter);
    OutgoingCallText->setWordWrap(true);
    // Device names come from the system: shown as text, never as markup.
    OutgoingCallText->setTextFormat(Qt::PlainText);
    TalvoLogo = new TWImageWidget(CallWindowClient);
    TalvoLogo->setObjectName("TalvoLogo");
    TalvoLogo->setGeometry(130, 20, 151, 50);
    TalvoLogo->setMinimumSize(151, 50);
    TalvoLogo->setMaximumSize(151, 50);
    // Has to come last, since it writes to the button and the label created above.
    retranslateUi(window);
}

void Ui_TWKioskDeviceWarningWindow::retranslateUi(QWidget *window) {
    window->setWindowTitle(QCoreApplication::translate("QTTW", "Kiosk Mode Alert"));
    AbortOKActionButton->setText(QCoreApplication::translate("QTTW", "Devices..."));
    // Only a starting text: a later call of retranslateUi puts it back over whatever message the
    // label shows by then.
    OutgoingCallText->setText(QCoreApplication::translate("QTTW", "TextLabel"));
}
