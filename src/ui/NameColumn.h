#pragma once

#include <QObject>
#include <functional>

class QModelIndex;
class QTreeView;

namespace qb::ui {

// Column set-up of a list whose first column holds names (files, folders,
// sessions). The name column takes the room the other columns leave, and those
// fit their content. The name column never gets narrower than MinimumWidth():
// when the view is too narrow for that, the view scrolls sideways instead. Long
// names are shortened in the middle; the tooltip of a name is the text `pathOf`
// gives for it (an empty text leaves the model's own tooltip).
//
// With `fitName`, the name column instead always fits its content (a folder tree
// without other columns, whose deep names must stay whole) and the view scrolls
// sideways when it is wider than the view.
//
// Owned by the view. REQUIRES: the view has its model. GUI thread only.
class TNameColumn : public QObject {
  Q_OBJECT
 public:
  using TPathOf = std::function<QString(const QModelIndex&)>;

  static TNameColumn* Install(QTreeView* view, TPathOf pathOf, bool fitName = false);
  // The fitter of `view`, or null.
  static TNameColumn* Of(const QTreeView* view);

  // The least width of the name column: its caption and a short name.
  int MinimumWidth() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TNameColumn(QTreeView* view, TPathOf pathOf, bool fitName);
  void Fit();

  QTreeView* m_view;
  TPathOf m_pathOf;
  bool m_fitName;
  bool m_fitting = false;
};

}  // namespace qb::ui
