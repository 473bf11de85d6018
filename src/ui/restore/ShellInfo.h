#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <string_view>

namespace qb::ui {

// What the desktop shows for an item: its name, icon and type name.
struct TShellItem {
  QString DisplayName;
  QIcon Icon;
  QString TypeName;
};

// Icons and type names of disk items, looked up by name (never by reading a
// file), and cached per kind of item, so thousands of items cost thousands of
// stat calls and nothing more. GUI thread only.
class TShellInfo {
 public:
  // The stored item's original disk path ("home\u\a.txt" -> "/home/u/a.txt"), or
  // empty for an item written on Windows (a drive or share first), which has no
  // place on this system.
  static QString OriginalPath(std::string_view storedPath);

  // A folder: the disk folder's name, icon and type when `diskPath` is an existing
  // folder; else no name, a generic folder icon and the folder type.
  TShellItem Folder(const QString& diskPath);
  // A file: name, icon and type when `diskPath` is an existing file; else no name,
  // no type and a generic file icon.
  TShellItem File(const QString& diskPath);

  QIcon FolderIcon();
  QIcon FileIcon();

 private:
  QString FolderType();
  struct Kind {
    QIcon Icon;
    QString TypeName;
  };
  Kind KindOf(const QString& fileName);

  QIcon m_folderIcon;
  QIcon m_fileIcon;
  QString m_folderType;
  QHash<QString, Kind> m_kinds;  // by lower-case suffix
};

}  // namespace qb::ui
