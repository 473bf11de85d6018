/*
 * Maps stored backup paths to paths on this system and describes disk items by their name, icon
 * and type name. The folder and file icons and the folder type name are fetched on first use and
 * kept in members. File kinds come from QMimeDatabase by extension and are cached in m_kinds by
 * lower-case suffix. Folder and File reach the disk only through QFileInfo.
 */
#include "ui/restore/ShellInfo.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>

namespace qb::ui {

QString TShellInfo::OriginalPath(std::string_view storedPath) {
  if (storedPath.empty()) return QString();
  // "C:\..." (a drive) and "\\server\share\..." (a share) come from Windows.
  if (storedPath.front() == '\\') return QString();
  const size_t firstSep = storedPath.find('\\');
  const std::string_view first = storedPath.substr(0, firstSep);
  // first runs up to the first backslash, or is the whole path when there is none. So "C:\data"
  // and a bare "C:" return empty, while "ab:\x" does not.
  if (first.size() == 2 && first[1] == ':') return QString();
  QString path = QString::fromUtf8(storedPath.data(), static_cast<qsizetype>(storedPath.size()));
  path.replace('\\', '/');
  if (path.endsWith('/')) path.chop(1);
  return '/' + path;
}

QIcon TShellInfo::FolderIcon() {
  if (m_folderIcon.isNull()) m_folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
  return m_folderIcon;
}

QIcon TShellInfo::FileIcon() {
  if (m_fileIcon.isNull()) m_fileIcon = QFileIconProvider().icon(QFileIconProvider::File);
  return m_fileIcon;
}

QString TShellInfo::FolderType() {
  if (m_folderType.isEmpty()) {
    m_folderType = QMimeDatabase().mimeTypeForName("inode/directory").comment();
    // The fallback also keeps the member non-empty, so the MIME lookup is not repeated on every
    // call.
    if (m_folderType.isEmpty()) m_folderType = "Folder";
  }
  return m_folderType;
}

TShellInfo::Kind TShellInfo::KindOf(const QString& fileName) {
  // Names without a suffix share the empty-suffix entry, so the first such file decides the kind
  // for all of them.
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  auto it = m_kinds.find(suffix);
  if (it != m_kinds.end()) return *it;
  Kind kind;
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  kind.TypeName = mime.comment();
  // The icon falls back from the type's theme icon to its generic theme icon, and then to the
  // generic file icon.
  kind.Icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), FileIcon()));
  m_kinds.insert(suffix, kind);
  return kind;
}

TShellItem TShellInfo::Folder(const QString& diskPath) {
  TShellItem item;
  item.Icon = FolderIcon();
  item.TypeName = FolderType();
  if (!diskPath.isEmpty()) {
    const QFileInfo info(diskPath);
    // A root path has an empty fileName, so the path itself is shown instead.
    if (info.isDir()) item.DisplayName = info.fileName().isEmpty() ? diskPath : info.fileName();
  }
  return item;
}

TShellItem TShellInfo::File(const QString& diskPath) {
  TShellItem item;
  item.Icon = FileIcon();
  if (!diskPath.isEmpty()) {
    const QFileInfo info(diskPath);
    if (info.exists() && !info.isDir()) {
      const Kind kind = KindOf(info.fileName());
      item.DisplayName = info.fileName();
      item.Icon = kind.Icon;
      item.TypeName = kind.TypeName;
    }
  }
  return item;
}

}  // namespace qb::ui
