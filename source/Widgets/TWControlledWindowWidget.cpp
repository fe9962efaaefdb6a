/*
 * Copies the controller's two states into members and passes later changes on to the window's
 * overrides. With a null controller nothing is connected and the members keep their defaults.
 */
#include "source/Widgets/TWControlledWindowWidget.h"

#include "source/Controller/TWController.h"

TWControlledWindowWidget::TWControlledWindowWidget(QWidget *parent, TWController *controller)
    : TWWindowWidget(parent) {
    if (controller == nullptr) {
        return;
    }
    this->controller = controller;
    connect(controller, &TWController::SigPortalStateChanged, this, &TWControlledWindowWidget::OnPortalStateChanged);
    connect(controller, &TWController::ActionStateChanged, this, &TWControlledWindowWidget::OnActionStateChanged);
    // No virtual runs for these first values, and a subclass's override could not be reached from
    // this constructor anyway; a window must apply its initial state itself.
    actionState = controller->GetActionState();
    portalState = controller->GetPortalState();
}

int TWControlledWindowWidget::GetCurrentLanguage() const {
    return controller != nullptr ? controller->GetCurrentLanguage().language : 0;
}

void TWControlledWindowWidget::OnPortalStateChanged(TWControllerPortalState state) {
    portalState = state;
    PortalStateChanged(state);
}

void TWControlledWindowWidget::OnActionStateChanged(TWControllerActionState state) {
    actionState = state;
    ActionStateChanged(state);
}

void TWControlledWindowWidget::OnLanguageChanged(TWLanguage) { LocalizeUI(); }
