/*
 * Answers icon and type queries from a file name's suffix alone, caching one icon and one type
 * name per lower-case suffix behind a mutex. Folders get the folder icon and the type "Folder",
 * and roots the drive icon, with no lookup.
 */
#include "ui/jobs/NameIconProvider.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace qb::ui {

QIcon TNameIconProvider::icon(IconType type) const { return QFileIconProvider::icon(type); }

TNameIconProvider::Kind TNameIconProvider::KindOf(const QString& fileName) const {
  // "Report.PDF" and "notes.pdf" share the one cache entry "pdf".
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  // The lock is held through the MIME lookup, so a second thread asking for the same new suffix
  // waits and then finds the cached entry.
  std::lock_guard lock(m_mutex);
  auto it = m_kinds.find(suffix);
  if (it != m_kinds.end()) return *it;
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  Kind kind;
  kind.TypeName = mime.comment();
  // Falls back from the specific theme icon to the generic one, then to the provider's plain file
  // icon.
  kind.Icon = QIcon::fromTheme(
      mime.iconName(), QIcon::fromTheme(mime.genericIconName(), QFileIconProvider::icon(QFileIconProvider::File)));
  m_kinds.insert(suffix, kind);
  return kind;
}

QIcon TNameIconProvider::icon(const QFileInfo& info) const {
  if (info.isDir()) {
    if (info.isRoot()) return QFileIconProvider::icon(QFileIconProvider::Drive);
    return QFileIconProvider::icon(QFileIconProvider::Folder);
  }
  return KindOf(info.fileName()).Icon;
}

QString TNameIconProvider::type(const QFileInfo& info) const {
  if (info.isDir()) return QStringLiteral("Folder");
  return KindOf(info.fileName()).TypeName;
}

}  // namespace qb::ui
