// Binds a list model to one controls list and fills the list's rows from it:
// a concrete context rebuilds or updates the rows (PopulateView) and hears
// of a model about to change and changed. The view owns its context.
#ifndef SOURCE_TWCONTROLSLISTVIEWCONTEXT_H
#define SOURCE_TWCONTROLSLISTVIEWCONTEXT_H

#include <QObject>

class TWControlsListView;
class TWModel;

class TWControlsListViewContext : public QObject {
    Q_OBJECT

  public:
    explicit TWControlsListViewContext(TWControlsListView *targetView);

    // Binds the model and fills the rows (nothing for null or the model bound already).
    void SetModel(TWModel *model);
    // Fills the rows again from the bound model (the flag is the context's: in place or rebuilt).
    void UpdateView(bool inPlace);
    TWModel *GetModel() const { return model; }
    TWControlsListView *GetView() const { return view; }

  protected:
    virtual void PopulateView(bool inPlace) = 0;
    virtual void ModelAboutToChange() = 0;
    virtual void ModelDidChange() = 0;

    TWControlsListView *view;
    TWModel *model = nullptr;
};

#endif
