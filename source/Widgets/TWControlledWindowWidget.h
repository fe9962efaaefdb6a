// The base of the windows that follow the controller: it keeps the
// controller's portal and action states as last reported (taken at
// construction, then from the controller's signals) and turns each change,
// and each language change the controller sends it, into a virtual the
// window overrides. The member is updated before the virtual runs.
#ifndef SOURCE_TWCONTROLLEDWINDOWWIDGET_H
#define SOURCE_TWCONTROLLEDWINDOWWIDGET_H

#include "source/Controller/TWControllerDefs.h"
#include "source/Controller/TWControllerLogin.h"
#include "source/Application/TWLanguage.h"
#include "source/Widgets/TWWindowWidget.h"

class TWController;

class TWControlledWindowWidget : public TWWindowWidget {
    Q_OBJECT

  public:
    // A null controller leaves the window without one: states NONE and IDLE.
    TWControlledWindowWidget(QWidget *parent, TWController *controller);

    // The controller's language number, 0 without a controller.
    int GetCurrentLanguage() const;
    TWController *GetController() const { return controller; }
    TWControllerPortalState GetWindowPortalState() const { return portalState; }
    TWControllerActionState GetWindowActionState() const { return actionState; }

  public slots:
    void OnPortalStateChanged(TWControllerPortalState portalState);
    void OnActionStateChanged(TWControllerActionState actionState);
    void OnLanguageChanged(TWLanguage newLanguage);

  protected:
    virtual void PortalStateChanged(TWControllerPortalState) {}
    virtual void ActionStateChanged(TWControllerActionState) {}
    virtual void LocalizeUI() {}

    TWControllerPortalState portalState = TW_CONTROLLER_PORTAL_STATE_NONE;
    TWControllerActionState actionState = TW_CONTROLLER_ACTION_STATE_IDLE;
    TWController *controller = nullptr;
};

#endif
