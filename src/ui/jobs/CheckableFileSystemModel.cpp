/*
 * Wraps a QFileSystemModel unchanged except for the check box in column 0, whose state is read
 * from and written to the shared TCheckedPaths instead of being stored in the model. Edits reach
 * the set through setData. The set's Changed signal then comes back to every model over that set
 * through SetChanged. SetChanged turns the path into dataChanged signals for the item, the folders
 * above it and the loaded rows below it; an empty path signals everything loaded.
 */
#include "ui/jobs/CheckableFileSystemModel.h"

#include <QFileInfo>
#include <QFileSystemModel>

#include "ui/jobs/CheckedPaths.h"

namespace qb::ui {

TCheckableFileSystemModel::TCheckableFileSystemModel(QFileSystemModel* source, TCheckedPaths* checks, QObject* parent)
    : QIdentityProxyModel(parent), m_fs(source), m_checks(checks) {
  setSourceModel(source);
  // Through this connection, a check made through another model over the same set repaints here
  // too.
  connect(checks, &TCheckedPaths::Changed, this, &TCheckableFileSystemModel::SetChanged);
}

QString TCheckableFileSystemModel::FilePath(const QModelIndex& index) const {
  return m_fs->filePath(mapToSource(index));
}

QModelIndex TCheckableFileSystemModel::IndexOf(const QString& path) const { return mapFromSource(m_fs->index(path)); }

QVariant TCheckableFileSystemModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::CheckStateRole) {
    if (!index.isValid() || index.column() != 0) return QVariant();
    // The state is worked out from the path on every call, so the model caches nothing that could
    // go stale.
    return static_cast<int>(m_checks->State(FilePath(index)));
  }
  return QIdentityProxyModel::data(index, role);
}

bool TCheckableFileSystemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole) return QIdentityProxyModel::setData(index, value, role);
  if (!index.isValid() || index.column() != 0) return false;
  const QString path = FilePath(index);
  // An empty path is refused, so the edit reports failure instead of silently doing nothing in the
  // set.
  if (path.isEmpty()) return false;
  // Only Qt::Checked checks; both unchecked and partly checked values uncheck the path and
  // everything below it.
  if (static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked)
    m_checks->Check(path);
  else
    m_checks->Uncheck(path);
  return true;
}

Qt::ItemFlags TCheckableFileSystemModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QIdentityProxyModel::flags(index);
  if (index.isValid() && index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

void TCheckableFileSystemModel::SignalItem(const QModelIndex& sourceIndex) {
  if (!sourceIndex.isValid()) return;
  const QModelIndex i = mapFromSource(sourceIndex);
  if (i.isValid()) emit dataChanged(i, i, {Qt::CheckStateRole});
}

// Everything loaded below `sourceParent`: one signal per folder's rows.
void TCheckableFileSystemModel::SignalSubtree(const QModelIndex& sourceParent) {
  const int rows = m_fs->rowCount(sourceParent);
  // Only rows the file-system model has already loaded are counted, so folders never opened send
  // nothing. The loop recurses only into children that have loaded rows.
  if (rows <= 0) return;
  const QModelIndex first = mapFromSource(m_fs->index(0, 0, sourceParent));
  const QModelIndex last = mapFromSource(m_fs->index(rows - 1, 0, sourceParent));
  emit dataChanged(first, last, {Qt::CheckStateRole});
  for (int r = 0; r < rows; ++r) {
    const QModelIndex child = m_fs->index(r, 0, sourceParent);
    if (m_fs->rowCount(child) > 0) SignalSubtree(child);
  }
}

void TCheckableFileSystemModel::SetChanged(const QString& path) {
  if (path.isEmpty()) {
    SignalSubtree(QModelIndex());
    return;
  }
  // Folders above the item (their partial marks), then the item and what is below.
  // Only folders are looked up by path here: a file path would add a node to a
  // model that lists folders only.
  for (QString p = TCheckedPaths::ParentOf(path); !p.isEmpty(); p = TCheckedPaths::ParentOf(p))
    SignalItem(m_fs->index(p));
  const QFileInfo info(path);
  // A model whose filter includes QDir::Files lists files, so only such a model looks up a file
  // path.
  const bool listed = info.isDir() || (m_fs->filter() & QDir::Files);
  if (!listed) return;
  const QModelIndex item = m_fs->index(path);
  SignalItem(item);
  // An invalid index means the path is not loaded in this model, so it has no rows below to
  // signal.
  if (item.isValid()) SignalSubtree(item);
}

}  // namespace qb::ui
