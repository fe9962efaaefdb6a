/*
 * Binds a model and has the subclass fill the view, on binding and on each later UpdateView while
 * a model is bound.
 */
#include "source/Widgets/TWControlsListViewContext.h"

#include "source/Widgets/TWControlsListView.h"

TWControlsListViewContext::TWControlsListViewContext(TWControlsListView *targetView)
    : QObject(targetView), view(targetView) {
    Q_ASSERT(targetView);
}

void TWControlsListViewContext::SetModel(TWModel *newModel) {
    if (newModel == nullptr || newModel == model) {
        return;
    }
    // Runs while model still holds the old one (null at the first binding); ModelDidChange already
    // sees the new one.
    ModelAboutToChange();
    model = newModel;
    ModelDidChange();
    PopulateView(false);
}

void TWControlsListViewContext::UpdateView(bool inPlace) {
    if (model != nullptr) {
        PopulateView(inPlace);
    }
}
