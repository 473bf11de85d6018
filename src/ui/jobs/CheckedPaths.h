#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <set>

namespace qb::ui {

// The set of checked items of a folder selection: absolute disk paths, where a
// checked folder stands for everything below it. The set is kept minimal: no
// path in it lies below another one.
//
// A path's state: checked when it or one of its folders is in the set; partly
// checked when something below it is in the set; unchecked otherwise. Every query
// costs a few ordered-set lookups, whatever the number of items in a folder.
// GUI thread only.
class TCheckedPaths : public QObject {
  Q_OBJECT
 public:
  explicit TCheckedPaths(QObject* parent = nullptr);

  Qt::CheckState State(const QString& path) const;
  bool IsEmpty() const { return m_paths.empty(); }

  // Checks `path` and everything below it.
  void Check(const QString& path);
  // Unchecks `path` and everything below it. When a folder above it is checked,
  // that folder is replaced by its other contents (read from the disk), level by
  // level down to `path`, so everything else stays checked.
  void Uncheck(const QString& path);
  // Replaces the whole set (paths below an already given one are dropped).
  void SetPaths(const QStringList& paths);
  // The checked items, in path order.
  QStringList Paths() const;

  // "/a/b/" -> "/a/b"; "a//b" -> "a/b"; the root stays "/".
  static QString Normalise(const QString& path);
  // "/a/b" -> "/a"; "/a" -> "/"; "/" -> "" (no parent).
  static QString ParentOf(const QString& path);

 signals:
  // `path` and everything above and below it may have changed state; an empty path
  // means the whole set was replaced.
  void Changed(const QString& path);

 private:
  // The nearest checked folder at or above `path`, or empty.
  QString CheckedAncestor(const QString& path) const;
  bool HasCheckedBelow(const QString& path) const;
  void RemoveBelow(const QString& path);
  void Insert(const QString& path);

  std::set<QString> m_paths;
};

}  // namespace qb::ui
