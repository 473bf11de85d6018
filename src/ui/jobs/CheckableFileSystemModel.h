#pragma once

#include <QIdentityProxyModel>

class QFileSystemModel;

namespace qb::ui {

class TCheckedPaths;

// A file-system model with a check box in its first column. The check marks are
// those of a shared TCheckedPaths, so several views (a folder tree, a folder's
// content list) show and change one selection; a change made through one model is
// signalled by every model over the same set. Checking an item checks everything
// below it; a folder with something checked below it shows as partly checked.
//
// REQUIRES: `source` and `checks` outlive the model. GUI thread only.
class TCheckableFileSystemModel : public QIdentityProxyModel {
  Q_OBJECT
 public:
  TCheckableFileSystemModel(QFileSystemModel* source, TCheckedPaths* checks, QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  QFileSystemModel* FileSystem() const { return m_fs; }
  QString FilePath(const QModelIndex& index) const;
  // The model's index of a path, or an invalid index.
  QModelIndex IndexOf(const QString& path) const;

 private:
  void SetChanged(const QString& path);
  void SignalSubtree(const QModelIndex& sourceParent);
  void SignalItem(const QModelIndex& sourceIndex);

  QFileSystemModel* m_fs;
  TCheckedPaths* m_checks;
};

}  // namespace qb::ui
