/*
 * Keeps the checked selection as an ordered std::set of cleaned paths, with no entry lying below
 * another. Queries walk up parents for a checked folder and use lower_bound on "path/" to find
 * entries below, which sit next to each other in the set's order. Check, Uncheck and SetPaths
 * change the set and then emit Changed; SetPaths emits it with an empty path.
 */
#include "ui/jobs/CheckedPaths.h"

#include <QDir>

namespace qb::ui {

namespace {

QString Join(const QString& folder, const QString& name) {
  // "/" + "x" gives "/x"; "/a" + "x" gives "/a/x".
  return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// What lies below `path` starts with this text.
QString BelowPrefix(const QString& path) { return path.endsWith('/') ? path : path + '/'; }

}  // namespace

TCheckedPaths::TCheckedPaths(QObject* parent) : QObject(parent) {}

QString TCheckedPaths::Normalise(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(path);
}

QString TCheckedPaths::ParentOf(const QString& path) {
  if (path.isEmpty() || path == "/") return QString();
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return QString();
  if (slash == 0) return "/";
  return path.left(slash);
}

QString TCheckedPaths::CheckedAncestor(const QString& path) const {
  // With an empty set, nothing can be checked, so the walk up is skipped.
  if (m_paths.empty()) return QString();
  for (QString p = path; !p.isEmpty(); p = ParentOf(p))
    if (m_paths.count(p)) return p;
  return QString();
}

bool TCheckedPaths::HasCheckedBelow(const QString& path) const {
  const QString prefix = BelowPrefix(path);
  // Example: with the set {"/ab", "/a/x"} and path "/a", the prefix is "/a/". lower_bound lands on
  // "/a/x", because '/' sorts before 'b', and that entry starts with the prefix, so the result is
  // true. With only "/ab" in the set, it lands on "/ab" and the result is false.
  auto it = m_paths.lower_bound(prefix);
  // The root's prefix is the root itself, which is not below it.
  if (it != m_paths.end() && *it == path) ++it;
  return it != m_paths.end() && it->startsWith(prefix);
}

Qt::CheckState TCheckedPaths::State(const QString& path) const {
  if (m_paths.empty()) return Qt::Unchecked;
  if (!CheckedAncestor(path).isEmpty()) return Qt::Checked;
  return HasCheckedBelow(path) ? Qt::PartiallyChecked : Qt::Unchecked;
}

void TCheckedPaths::RemoveBelow(const QString& path) {
  const QString prefix = BelowPrefix(path);
  auto it = m_paths.lower_bound(prefix);
  if (it != m_paths.end() && *it == path) ++it;
  while (it != m_paths.end() && it->startsWith(prefix)) it = m_paths.erase(it);
}

void TCheckedPaths::Insert(const QString& path) {
  // Removing the entries below first, then skipping the insert when a folder above is already
  // checked, keeps the set minimal. Example: checking "/a" over {"/a/x", "/a/y"} leaves {"/a"}.
  RemoveBelow(path);
  if (CheckedAncestor(path).isEmpty()) m_paths.insert(path);
}

void TCheckedPaths::Check(const QString& rawPath) {
  const QString path = Normalise(rawPath);
  if (path.isEmpty()) return;
  Insert(path);
  emit Changed(path);
}

void TCheckedPaths::Uncheck(const QString& rawPath) {
  const QString path = Normalise(rawPath);
  if (path.isEmpty()) return;
  const QString ancestor = CheckedAncestor(path);
  // When the ancestor is the path itself, the plain erase below is enough.
  if (!ancestor.isEmpty() && ancestor != path) {
    // Split the checked folder: keep the siblings of each step down to `path`.
    m_paths.erase(ancestor);
    // Example: with ancestor "/a" and path "/a/b/c", the steps are "b" and "c". The entries of
    // "/a" other than "b" are inserted, then the entries of "/a/b" other than "c", so only
    // "/a/b/c" ends up unchecked.
    const QStringList steps = path.mid(BelowPrefix(ancestor).size()).split('/', Qt::SkipEmptyParts);
    QString folder = ancestor;
    for (const QString& step : steps) {
      const QStringList names =
          QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
      for (const QString& name : names)
        if (name != step) m_paths.insert(Join(folder, name));
      folder = Join(folder, step);
    }
  }
  // This also runs when no folder above was checked, dropping the path and anything checked below
  // it.
  m_paths.erase(path);
  RemoveBelow(path);
  emit Changed(path);
}

void TCheckedPaths::SetPaths(const QStringList& paths) {
  m_paths.clear();
  for (const QString& raw : paths) {
    const QString path = Normalise(raw);
    // Going through Insert keeps the set minimal whatever the order of the list. Example: both
    // "/a/b, /a" and "/a, /a/b" leave only "/a".
    if (!path.isEmpty()) Insert(path);
  }
  emit Changed(QString());
}

QStringList TCheckedPaths::Paths() const {
  QStringList list;
  list.reserve(static_cast<qsizetype>(m_paths.size()));
  // The set's ordering gives the list in path order.
  for (const QString& p : m_paths) list << p;
  return list;
}

}  // namespace qb::ui
