#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/BackupTypes.h"

namespace qb {
class TBackupManager;
class TCustomBackupJob;
class TCustomBackupSession;
class TCustomPlugin;
}  // namespace qb

namespace qb::ui {

// A session's file table as the tree reads it: every entry's name and place.
struct TSessionTable;

// One node of the restore tree.
struct TRestoreNode {
  enum TKind : uint8_t { nkPlaceholder = 0, nkJob = 1, nkPluginFolder = 2, nkSession = 3, nkFolder = 4, nkFile = 5 };
  TKind Kind = nkPlaceholder;
  TCustomBackupJob* Job = nullptr;
  TCustomBackupSession* Session = nullptr;
  TCustomPlugin* Plugin = nullptr;
  // Folders and files: the folder inside the session that holds the item (relative
  // to the session's folder, empty or ending in "\"), and the stored name.
  std::string Path;
  std::string Name;
  QString DisplayName;  // the item's name on the disk where it still exists
  QIcon Icon;
  int64_t Size = 0;  // files: the content's length (what a restore writes)
  QString TypeName;
  QString Modified;
  Qt::CheckState Check = Qt::Unchecked;
  // A session with a file table and its folders: the table, read once when the
  // session is first expanded, and the folder's entry in it. Their children come
  // from the table (the session's whole state, files stored by earlier sessions
  // included) instead of the container's listing.
  std::shared_ptr<const TSessionTable> Table;
  uint32_t TableEntry = 0;
  // Sessions and folders: children are read from the media on first expansion.
  bool Loaded = true;
  bool LoadQueued = false;
  // A session its media file does not hold (missing, or overwritten since): shown
  // as such, and it cannot be checked.
  bool Unavailable = false;
  TRestoreNode* Parent = nullptr;
  std::vector<std::unique_ptr<TRestoreNode>> Children;
};

class TMediaReader;

// The restore tree: jobs with sessions, and below each session its plug-in
// folders and the folders and files stored in the media, read lazily (on
// expansion, through fetchMore) from the media file each session was written to, with this model as the
// media's caller (fetchMore reads from the event loop). A session with a file
// table shows what its table lists (the disk as the backup found it; symbolic
// links as files); one without shows its folder in the container. Columns "Name", "Size", "Type", "Modified". Every
// node has a three-state check box:
//  - checking an unchecked or mixed node checks it and everything loaded below it;
//    each folder above becomes checked when all its children are, else mixed;
//  - unchecking a checked node unchecks it and everything loaded below it; each
//    folder above becomes unchecked when no child is checked or mixed, else mixed;
//  - children loaded later take the check state of their parent.
// GUI thread only.
class TRestoreTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum TColumn { colName, colSize, colType, colModified, kColumns };

  explicit TRestoreTreeModel(QObject* parent = nullptr);
  ~TRestoreTreeModel() override;

  // Asked (as the media's OnInsertMedia) when a media file to read is missing.
  void SetInsertMediaPrompt(TOnChooseAnotherMedia prompt) { m_insertMedia = std::move(prompt); }
  // Gives what opens a media file before the tree opens it: true with the job's
  // password (empty when the media file needs none), false when the user declined.
  // A declined media file is not read: its sessions show no items.
  using TJobPasswordPrompt = std::function<bool(const std::string& mediaFile, std::string& password)>;
  void SetJobPasswordPrompt(TJobPasswordPrompt prompt) { m_jobPassword = std::move(prompt); }
  // Rebuilds the tree from the manager's jobs that have sessions (null: empty).
  void Build(TBackupManager* manager);

  // Clears `jobs`, then lists each job with something checked, with its
  // SessionsToRestore and each session's FilesToRestore set from the check marks.
  // An error ends the collection silently with what was collected so far.
  void CollectSelection(std::vector<TCustomBackupJob*>& jobs) const;

  // Reads the children of every session and folder not loaded yet below `index`
  // (the whole tree for the root), each job's media opened once. `step` runs after
  // each node read (to keep a busy indicator moving).
  void LoadAll(const QModelIndex& index = QModelIndex(), const std::function<void()>& step = {});

  // Reads the children of a session or folder now (fetchMore reads them from the
  // event loop).
  void LoadChildren(const QModelIndex& index);

  TRestoreNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const TRestoreNode* node, int column = 0) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  TRestoreNode* Root() const { return m_root.get(); }
  // Reads a node's children (with `reader` when one is open, else opening the
  // job's media for this one reading) and inserts them.
  void Load(TRestoreNode* node, TMediaReader* reader);
  void LoadBelow(TRestoreNode* node, TMediaReader* reader, const std::function<void()>& step);
  void SetCheck(TRestoreNode* node, bool checked);
  void SignalChildren(TRestoreNode* node);

  std::unique_ptr<TRestoreNode> m_root;
  TOnChooseAnotherMedia m_insertMedia;
  TJobPasswordPrompt m_jobPassword;
};

}  // namespace qb::ui
