#include "source/Windows/TWWorkingIndicationAndCancelWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "source/Widgets/TWImageWidget.h"

namespace {

QFont WorkingFont(int pixelSize) {
    QFont font("Avenir LT Com");
    font.setPixelSize(pixelSize);
    font.setWeight(0);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

TWWorkingIndicationAndCancelWindow::TWWorkingIndicationAndCancelWindow(QWidget *parent) : TWWindowWidget(parent) {
    persistBounds = false;  // placed by its owner every time
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    form.setupUi(this);
    form.Message->setFont(WorkingFont(20));
    form.AbortOKActionButton->setFont(WorkingFont(16));
    form.loaderImage->Setup(":images/TWWindow/loader.png");
    // The loader turns from the start, shown or not.
    rotationTimer = new QTimer(this);
    rotationTimer->setInterval(50);
    connect(rotationTimer, &QTimer::timeout, this, &TWWorkingIndicationAndCancelWindow::OnLoaderImageRotation);
    rotationTimer->start();
}

TWWorkingIndicationAndCancelWindow::~TWWorkingIndicationAndCancelWindow() = default;

void TWWorkingIndicationAndCancelWindow::SetMessageText(const QString &text) { form.Message->setText(text); }

void TWWorkingIndicationAndCancelWindow::SetButtonText(const QString &text) { form.AbortOKActionButton->setText(text); }

QString TWWorkingIndicationAndCancelWindow::GetMessageText() const { return form.Message->text(); }

bool TWWorkingIndicationAndCancelWindow::IsTurning() const { return rotationTimer->isActive(); }

void TWWorkingIndicationAndCancelWindow::on_AbortOKActionButton_clicked() { emit ButtonClicked(); }

void TWWorkingIndicationAndCancelWindow::OnLoaderImageRotation() {
    rotationAngle = rotationAngle + 15 > 359 ? 0 : rotationAngle + 15;
    form.loaderImage->SetImageRotation(rotationAngle);
}
