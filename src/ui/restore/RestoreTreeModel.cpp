#include "ui/restore/RestoreTreeModel.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/BackupMedia.h"
#include "model/DateTime.h"
#include "model/FileTable.h"
#include "model/MediaKey.h"
#include "model/Utils.h"
#include "ui/Icons.h"
#include "ui/restore/ShellInfo.h"

namespace qb::ui {

namespace {

constexpr const char* kHeaders[TRestoreTreeModel::kColumns] = {"Name", "Size", "Type", "Modified"};

QString DateText(TDateTime value) { return QString::fromStdString(DateTimeToText(value)); }

// "/home/u/Documents" -> "home\u\Documents": a disk path as stored in a session.
std::string StoredFormOf(const std::string& diskPath) {
  std::string stored = diskPath;
  std::replace(stored.begin(), stored.end(), '/', '\\');
  while (!stored.empty() && stored.front() == '\\') stored.erase(0, 1);
  while (!stored.empty() && stored.back() == '\\') stored.pop_back();
  return stored;
}

struct TListedItem {
  std::string Name;
  bool Folder = false;
  int64_t Size = 0;
  int64_t LastWrite = 0;
};

// A file table's time (nanoseconds since the Unix epoch) as a local date-time.
TDateTime TableTime(int64_t nanoseconds) {
  const TSplitTime t = SplitTime(nanoseconds);
  return UnixToDateTime(t.Seconds, t.Nanoseconds);
}

}  // namespace

// One entry per table record, and a folder for each part of a path that the table
// does not list itself (the "tmp" and "x" above a selected "/tmp/x/src"). In table
// order: each folder is followed by everything below it, so the entries directly
// below a folder are found by hopping from one sibling's End to the next.
struct TSessionTable {
  static constexpr uint32_t kTop = UINT32_MAX;  // the parent of the first level
  struct TEntry {
    uint64_t NameAt = 0;  // into Names
    uint32_t NameLength = 0;
    uint32_t Parent = kTop;
    uint32_t End = 0;  // the first entry after this one and those below it
    TFileStat::TKind Kind = TFileStat::TKind::Folder;
    bool Recorded = false;  // a record of the table, not a folder made up for a path
    int64_t Size = 0;
    int64_t Modify = 0;
  };
  std::vector<TEntry> Entries;
  std::string Names;  // every entry's name, exact bytes, one after the other

  std::string_view NameOf(uint32_t i) const {
    const TEntry& e = Entries[i];
    return std::string_view(Names).substr(e.NameAt, e.NameLength);
  }
  // The entries directly below `folder` (kTop: the first level), in table order.
  std::vector<uint32_t> ChildrenOf(uint32_t folder) const {
    std::vector<uint32_t> children;
    const uint32_t end = folder == kTop ? static_cast<uint32_t>(Entries.size()) : Entries[folder].End;
    for (uint32_t i = folder == kTop ? 0 : folder + 1; i < end; i = Entries[i].End) children.push_back(i);
    return children;
  }
  // The disk path of entry `i`: "/tmp/x/src".
  std::string DiskPathOf(uint32_t i) const {
    std::vector<uint32_t> chain;
    for (; i != kTop; i = Entries[i].Parent) chain.push_back(i);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      path += '/';
      path += NameOf(*it);
    }
    return path;
  }
};

namespace {

// Makes a TSessionTable of a file table's records, given in table order (the
// reader refuses a table out of order).
class TSessionTableBuilder {
 public:
  void Add(const TFileRecord& r) {
    const std::string& path = r.Path;
    // Done with the open folders the record is not below.
    while (!m_open.empty()) {
      const size_t length = m_open.back().Length;
      if (path.size() > length && path[length] == '/' && path.compare(0, length, m_openPath, 0, length) == 0) break;
      CloseFolder();
    }
    // The parts between the deepest open folder and the record's own name.
    size_t at = m_open.empty() ? 0 : m_open.back().Length;
    for (size_t slash = path.find('/', at + 1); slash != std::string::npos; slash = path.find('/', at + 1)) {
      OpenFolder(AddEntry(std::string_view(path).substr(at + 1, slash - at - 1), TFileStat::TKind::Folder, false, 0, 0),
                 path, slash);
      at = slash;
    }
    const uint32_t entry = AddEntry(std::string_view(path).substr(at + 1), r.Kind, true, r.Size, r.Modify);
    if (r.Kind == TFileStat::TKind::Folder) OpenFolder(entry, path, path.size());
  }

  std::shared_ptr<const TSessionTable> Finish() {
    while (!m_open.empty()) CloseFolder();
    return std::make_shared<const TSessionTable>(std::move(m_table));
  }

 private:
  struct TOpen {
    uint32_t Entry;
    size_t Length;  // of its disk path
  };

  uint32_t AddEntry(std::string_view name, TFileStat::TKind kind, bool recorded, int64_t size, int64_t modify) {
    if (m_table.Entries.size() >= TSessionTable::kTop - 1) throw EFileTableError("file table too large to show");
    TSessionTable::TEntry e;
    e.NameAt = m_table.Names.size();
    e.NameLength = static_cast<uint32_t>(name.size());
    e.Parent = m_open.empty() ? TSessionTable::kTop : m_open.back().Entry;
    e.Kind = kind;
    e.Recorded = recorded;
    e.Size = kind == TFileStat::TKind::Folder ? 0 : size;
    e.Modify = modify;
    const uint32_t index = static_cast<uint32_t>(m_table.Entries.size());
    e.End = index + 1;
    m_table.Names.append(name);
    m_table.Entries.push_back(e);
    return index;
  }
  void OpenFolder(uint32_t entry, const std::string& path, size_t length) {
    m_open.push_back({entry, length});
    m_openPath.assign(path, 0, length);
  }
  void CloseFolder() {
    m_table.Entries[m_open.back().Entry].End = static_cast<uint32_t>(m_table.Entries.size());
    m_open.pop_back();
  }

  TSessionTable m_table;
  std::vector<TOpen> m_open;  // the folders the next records may be below, outermost first
  std::string m_openPath;     // the deepest open folder's path (the others' are prefixes of it)
};

}  // namespace

// The media file a session node's items are read from: the file its session was
// written to.
TCustomBackupMedia* MediaOf(const TRestoreNode* node) {
  if (!node->Job || !node->Session || !node->Job->Manager) return nullptr;
  TCustomBackupMedia* media =
      node->Job->Manager->FindMedia(SessionMediaFile(node->Session->MediaFileName, node->Job->MediaFileName));
  if (media) media->RestoreType = node->Job->RestoreType;
  return media;
}

// One media file opened for reading on behalf of the tree: opened (mode
// mhOpenForScan, the missing-file prompt installed meanwhile, the job's password
// asked for first when the media file is encrypted with it) unless it is open
// already, and released and closed when the reader goes. While a run keeps the
// media registered, closing leaves its container open.
class TMediaReader {
 public:
  TMediaReader(TCustomBackupMedia* media, TCustomBackupJob* job, const void* owner, const TOnChooseAnotherMedia& prompt,
               const TRestoreTreeModel::TJobPasswordPrompt& askPassword)
      : m_owner(owner), m_media(media) {
    if (!m_media) return;
    try {
      if (m_media->MediaStatus != TMediaStatus::msOpened || !m_media->FileSystem()) {
        if (askPassword) {
          std::string password;
          if (!askPassword(m_media->FileName, password)) {
            m_declined = true;
            return;
          }
          // A running job's engine gives the media its own password before it opens it.
          if (!password.empty() && !job->Engine) m_media->UseJobPassword(password, false);
          WipeSecret(password);
        }
        TOnChooseAnotherMedia previous = m_media->OnInsertMedia;
        if (prompt) m_media->OnInsertMedia = prompt;
        try {
          m_media->Open(owner, job->GetCompressionLevel(), TMediaHandle::mhOpenForScan);
        } catch (const std::exception&) {
        }
        m_media->OnInsertMedia = previous;
      } else {
        // Registered like any caller, so a run ending meanwhile keeps it open.
        std::vector<std::string> ignored;
        m_media->ListSessions(owner, ignored);
      }
    } catch (const std::exception&) {
    }
  }
  ~TMediaReader() {
    if (!m_media || m_declined) return;
    try {
      m_media->Release(m_owner);
      m_media->Close(m_owner);
    } catch (const std::exception&) {
    }
  }
  TMediaReader(const TMediaReader&) = delete;
  TMediaReader& operator=(const TMediaReader&) = delete;

  TCustomBackupMedia* Media() const { return m_media; }
  // The user did not give the password the media file needs: nothing is read.
  bool Declined() const { return m_declined; }
  bool IsOpen() const { return m_media && m_media->MediaStatus == TMediaStatus::msOpened && m_media->FileSystem(); }

  // True when the open media holds the session.
  bool HasSession(const std::string& id) { return IsOpen() && m_media->HasSession(m_owner, id); }

  // Session `id`'s file table, read whole; null when the session has none, or when
  // it cannot be read (the tree then shows the session's folder).
  std::shared_ptr<const TSessionTable> ReadTable(const std::string& id) {
    if (!IsOpen()) return nullptr;
    std::shared_ptr<const TSessionTable> table;
    m_media->Acquire(m_owner);
    try {
      TSessionTableBuilder builder;
      const bool found =
          m_media->ReadFileTable(m_owner, id, [&](const TFileRecord& r, const std::vector<std::string>&) {
            builder.Add(r);
            return true;
          });
      if (found) table = builder.Finish();
    } catch (const std::exception&) {
    }
    std::vector<std::string> ignored;
    try {
      m_media->ListSessions(m_owner, ignored);
    } catch (const std::exception&) {
    }
    return table;
  }

  // The entries of one container folder ("{ID}\home\"), without damaged names.
  std::vector<TListedItem> List(const std::string& folder) {
    std::vector<TListedItem> items;
    if (!IsOpen()) return items;
    for (TCustomBackupMedia::TFolderEntry& entry : m_media->ListFolder(m_owner, folder))
      items.push_back({std::move(entry.Name), entry.Folder, entry.Size, entry.LastWrite});
    return items;
  }

 private:
  const void* m_owner;
  TCustomBackupMedia* m_media = nullptr;
  bool m_declined = false;
};

TRestoreTreeModel::TRestoreTreeModel(QObject* parent)
    : QAbstractItemModel(parent), m_root(std::make_unique<TRestoreNode>()) {}

TRestoreTreeModel::~TRestoreTreeModel() = default;

void TRestoreTreeModel::Build(TBackupManager* manager) {
  // Rows out and rows in rather than a reset: views keep their own state, and a
  // view may fetch children while it hears of the change.
  if (!m_root->Children.empty()) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(m_root->Children.size()) - 1);
    m_root->Children.clear();
    endRemoveRows();
  }
  std::vector<std::unique_ptr<TRestoreNode>> jobs;
  if (manager) {
    for (const auto& job : manager->Jobs) {
      if (job->Sessions.empty()) continue;
      auto jobNode = std::make_unique<TRestoreNode>();
      jobNode->Kind = TRestoreNode::nkJob;
      jobNode->Job = job.get();
      jobNode->Icon = JobImage();
      jobNode->Parent = m_root.get();
      for (const auto& session : job->Sessions) {
        auto node = std::make_unique<TRestoreNode>();
        node->Kind = TRestoreNode::nkSession;
        node->Job = job.get();
        node->Session = session.get();
        node->Icon = SessionImage();
        node->Loaded = false;
        node->Parent = jobNode.get();
        jobNode->Children.push_back(std::move(node));
      }
      jobs.push_back(std::move(jobNode));
    }
  }
  if (jobs.empty()) return;
  beginInsertRows(QModelIndex(), 0, static_cast<int>(jobs.size()) - 1);
  m_root->Children = std::move(jobs);
  endInsertRows();
}

TRestoreNode* TRestoreTreeModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid()) return m_root.get();
  return static_cast<TRestoreNode*>(index.internalPointer());
}

QModelIndex TRestoreTreeModel::IndexOf(const TRestoreNode* node, int column) const {
  if (!node || node == m_root.get() || !node->Parent) return QModelIndex();
  const auto& siblings = node->Parent->Children;
  for (size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == node) return createIndex(static_cast<int>(i), column, const_cast<TRestoreNode*>(node));
  return QModelIndex();
}

QModelIndex TRestoreTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumns) return QModelIndex();
  if (parent.isValid() && parent.column() != 0) return QModelIndex();
  TRestoreNode* p = NodeOf(parent);
  if (!p || row >= static_cast<int>(p->Children.size())) return QModelIndex();
  return createIndex(row, column, p->Children[static_cast<size_t>(row)].get());
}

QModelIndex TRestoreTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  TRestoreNode* node = NodeOf(child);
  return IndexOf(node->Parent);
}

int TRestoreTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  TRestoreNode* node = NodeOf(parent);
  return node ? static_cast<int>(node->Children.size()) : 0;
}

int TRestoreTreeModel::columnCount(const QModelIndex&) const { return kColumns; }

bool TRestoreTreeModel::hasChildren(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return false;
  TRestoreNode* node = NodeOf(parent);
  return node && (!node->Children.empty() || !node->Loaded);
}

bool TRestoreTreeModel::canFetchMore(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return false;
  TRestoreNode* node = NodeOf(parent);
  return node && !node->Loaded;
}

void TRestoreTreeModel::fetchMore(const QModelIndex& parent) {
  TRestoreNode* node = NodeOf(parent);
  if (!node || node->Loaded || node->LoadQueued) return;
  // Read once the caller is done: views (and model testers) ask for more while
  // they handle a change notification, when new rows must not come in yet.
  node->LoadQueued = true;
  QMetaObject::invokeMethod(
      this, [this, index = QPersistentModelIndex(parent)] { LoadChildren(index); }, Qt::QueuedConnection);
}

void TRestoreTreeModel::LoadChildren(const QModelIndex& index) {
  if (!index.isValid()) return;
  TRestoreNode* node = NodeOf(index);
  if (node && !node->Loaded) Load(node, nullptr);
}

QVariant TRestoreTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
    return QString::fromLatin1(kHeaders[section]);
  return QVariant();
}

Qt::ItemFlags TRestoreTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (NodeOf(index)->Unavailable) return Qt::ItemIsSelectable;  // nothing to restore there
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TRestoreTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const TRestoreNode* n = NodeOf(index);
  const int column = index.column();
  if (role == Qt::CheckStateRole) return column == 0 ? QVariant(static_cast<int>(n->Check)) : QVariant();
  if (role == Qt::DecorationRole) return column == 0 ? QVariant(n->Icon) : QVariant();
  if (role == Qt::TextAlignmentRole && column == colSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return QVariant();
  switch (n->Kind) {
    case TRestoreNode::nkJob: return column == colName ? QVariant(QString::fromStdString(n->Job->Name)) : QVariant();
    case TRestoreNode::nkSession:
      if (column != colName) return QVariant();
      return n->Unavailable ? DateText(n->Session->Date) + " (not in the media file)" : DateText(n->Session->Date);
    case TRestoreNode::nkPluginFolder:
      return column == colName ? QVariant(QString::fromStdString(n->Plugin->Name)) : QVariant();
    case TRestoreNode::nkFolder:
    case TRestoreNode::nkFile: {
      const bool file = n->Kind == TRestoreNode::nkFile;
      switch (column) {
        case colName: return n->DisplayName.isEmpty() ? QString::fromStdString(n->Name) : n->DisplayName;
        case colSize:
          return file ? QVariant(QString::fromStdString(FormatSize(static_cast<uint64_t>(n->Size)))) : QVariant();
        case colType: return n->TypeName;
        case colModified: return file || !n->DisplayName.isEmpty() ? QVariant(n->Modified) : QVariant();
      }
      return QVariant();
    }
    case TRestoreNode::nkPlaceholder: break;
  }
  return QVariant();
}

void TRestoreTreeModel::SignalChildren(TRestoreNode* node) {
  if (node->Children.empty()) return;
  const QModelIndex parent = IndexOf(node);
  emit dataChanged(index(0, 0, parent), index(static_cast<int>(node->Children.size()) - 1, 0, parent),
                   {Qt::CheckStateRole});
  for (const auto& child : node->Children) SignalChildren(child.get());
}

void TRestoreTreeModel::SetCheck(TRestoreNode* node, bool checked) {
  const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
  // The node and everything loaded below it.
  std::vector<TRestoreNode*> stack{node};
  while (!stack.empty()) {
    TRestoreNode* n = stack.back();
    stack.pop_back();
    if (n->Unavailable) continue;
    n->Check = state;
    for (const auto& child : n->Children) stack.push_back(child.get());
  }
  const QModelIndex self = IndexOf(node);
  emit dataChanged(self, self, {Qt::CheckStateRole});
  SignalChildren(node);
  // The folders above, up to the job.
  for (TRestoreNode* up = node->Parent; up && up != m_root.get(); up = up->Parent) {
    if (checked) {
      const bool all =
          std::all_of(up->Children.begin(), up->Children.end(), [](const auto& c) { return c->Check == Qt::Checked; });
      up->Check = all ? Qt::Checked : Qt::PartiallyChecked;
    } else {
      const bool any = std::any_of(up->Children.begin(), up->Children.end(),
                                   [](const auto& c) { return c->Check != Qt::Unchecked; });
      up->Check = any ? Qt::PartiallyChecked : Qt::Unchecked;
    }
    const QModelIndex i = IndexOf(up);
    emit dataChanged(i, i, {Qt::CheckStateRole});
  }
}

bool TRestoreTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
  TRestoreNode* node = NodeOf(index);
  if (node->Unavailable) return false;
  SetCheck(node, static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked);
  return true;
}

namespace {

// The nodes of the entries directly below `folder` of `table` (kTop: its first
// level), folders first, then files and links, each in table order. `path` is the
// folder's place in the session ("tmp\x\", empty for the first level).
void AddTableChildren(const std::shared_ptr<const TSessionTable>& table, uint32_t folder, const std::string& path,
                      TShellInfo& shell, std::vector<std::unique_ptr<TRestoreNode>>& children) {
  const std::vector<uint32_t> entries = table->ChildrenOf(folder);
  const std::string above = folder == TSessionTable::kTop ? std::string() : table->DiskPathOf(folder);
  for (int pass = 0; pass < 2; ++pass) {
    for (const uint32_t i : entries) {
      const TSessionTable::TEntry& e = table->Entries[i];
      const bool isFolder = e.Kind == TFileStat::TKind::Folder;
      if (isFolder != (pass == 0)) continue;
      auto child = std::make_unique<TRestoreNode>();
      child->Kind = isFolder ? TRestoreNode::nkFolder : TRestoreNode::nkFile;
      child->Path = path;
      child->Name = table->NameOf(i);
      child->Size = e.Size;
      if (e.Recorded) child->Modified = DateText(TableTime(e.Modify));
      const std::string disk = above + "/" + child->Name;
      const QString diskPath = QString::fromUtf8(disk.data(), static_cast<qsizetype>(disk.size()));
      const TShellItem look = isFolder ? shell.Folder(diskPath) : shell.File(diskPath);
      child->DisplayName = look.DisplayName;
      child->Icon = look.Icon;
      child->TypeName = look.TypeName;
      if (isFolder) {
        child->Table = table;
        child->TableEntry = i;
        child->Loaded = e.End == i + 1;  // an empty folder has nothing to read
      }
      children.push_back(std::move(child));
    }
  }
}

}  // namespace

void TRestoreTreeModel::Load(TRestoreNode* node, TMediaReader* reader) {
  if (node->Loaded) return;
  node->Loaded = true;
  if (node->Kind != TRestoreNode::nkSession && node->Kind != TRestoreNode::nkFolder) return;
  std::vector<std::unique_ptr<TRestoreNode>> children;
  std::unique_ptr<TMediaReader> own;
  if (node->Kind == TRestoreNode::nkFolder && node->Table) {
    // Below a session with a file table: read with the session already.
    TShellInfo shell;
    AddTableChildren(node->Table, node->TableEntry, node->Path + node->Name + "\\", shell, children);
  } else {
    TCustomBackupMedia* media = MediaOf(node);
    if (!reader || reader->Media() != media) {
      own = std::make_unique<TMediaReader>(media, node->Job, this, m_insertMedia, m_jobPassword);
      reader = own.get();
    }
    if (reader->Declined()) {
      // Nothing read; a new Build offers the session again.
    } else if (node->Kind == TRestoreNode::nkSession && !reader->HasSession(node->Session->ID)) {
      // Not offered as an empty session: its media file is missing, or was
      // overwritten since.
      node->Unavailable = true;
      node->Check = Qt::Unchecked;
    } else if (reader->IsOpen()) {
      if (node->Kind == TRestoreNode::nkSession) {
        for (TCustomPlugin* plugin : node->Job->Plugins) {
          auto child = std::make_unique<TRestoreNode>();
          child->Kind = TRestoreNode::nkPluginFolder;
          child->Plugin = plugin;
          children.push_back(std::move(child));
        }
        node->Table = reader->ReadTable(node->Session->ID);
      }
      TShellInfo shell;
      if (node->Table) {
        AddTableChildren(node->Table, TSessionTable::kTop, std::string(), shell, children);
      } else {
        const std::string path = node->Kind == TRestoreNode::nkSession ? std::string() : node->Path + node->Name + "\\";
        std::vector<TListedItem> items = reader->List(node->Session->ID + "\\" + path);
        // Folders first, then files, each in the container's order.
        for (int pass = 0; pass < 2; ++pass) {
          for (const TListedItem& item : items) {
            if (item.Folder != (pass == 0)) continue;
            auto child = std::make_unique<TRestoreNode>();
            child->Kind = item.Folder ? TRestoreNode::nkFolder : TRestoreNode::nkFile;
            child->Path = path;
            child->Name = item.Name;
            child->Size = item.Size;
            child->Modified = DateText(FileTimeToDateTime(static_cast<uint64_t>(item.LastWrite)));
            const QString original = TShellInfo::OriginalPath(path + item.Name);
            const TShellItem look = item.Folder ? shell.Folder(original) : shell.File(original);
            child->DisplayName = look.DisplayName;
            child->Icon = look.Icon;
            child->TypeName = look.TypeName;
            child->Loaded = !item.Folder;
            children.push_back(std::move(child));
          }
        }
      }
    }
  }
  own.reset();
  if (children.empty()) {
    // No expansion mark any more.
    const QModelIndex i = IndexOf(node);
    emit dataChanged(i, i);
    return;
  }
  TShellInfo shell;
  for (auto& child : children) {
    child->Job = node->Job;
    child->Session = node->Session;
    child->Parent = node;
    child->Check = node->Check == Qt::Checked ? Qt::Checked : Qt::Unchecked;
    if (child->Kind == TRestoreNode::nkPluginFolder) child->Icon = shell.FolderIcon();
  }
  const QModelIndex parentIndex = IndexOf(node);
  beginInsertRows(parentIndex, 0, static_cast<int>(children.size()) - 1);
  for (auto& child : children) node->Children.push_back(std::move(child));
  endInsertRows();
}

void TRestoreTreeModel::LoadBelow(TRestoreNode* node, TMediaReader* reader, const std::function<void()>& step) {
  // A session's items come from its own media file, open while they are read.
  std::unique_ptr<TMediaReader> own;
  if (node->Kind == TRestoreNode::nkSession) {
    TCustomBackupMedia* media = MediaOf(node);
    if (!reader || reader->Media() != media) {
      own = std::make_unique<TMediaReader>(media, node->Job, this, m_insertMedia, m_jobPassword);
      reader = own.get();
    }
  }
  if (!node->Loaded) {
    Load(node, reader);
    if (step) step();
  }
  for (size_t i = 0; i < node->Children.size(); ++i) LoadBelow(node->Children[i].get(), reader, step);
}

void TRestoreTreeModel::LoadAll(const QModelIndex& index, const std::function<void()>& step) {
  TRestoreNode* start = NodeOf(index);
  if (!start) return;
  if (start == m_root.get()) {
    for (size_t i = 0; i < start->Children.size(); ++i) LoadBelow(start->Children[i].get(), nullptr, step);
  } else {
    LoadBelow(start, nullptr, step);
  }
}

void TRestoreTreeModel::CollectSelection(std::vector<TCustomBackupJob*>& jobs) const {
  jobs.clear();
  try {
    for (const auto& jobNode : m_root->Children) {
      if (jobNode->Check == Qt::Unchecked) continue;
      TCustomBackupJob* job = jobNode->Job;
      jobs.push_back(job);
      job->SessionsToRestore.clear();
      for (const auto& sessionNode : jobNode->Children) {
        if (sessionNode->Kind != TRestoreNode::nkSession || sessionNode->Check == Qt::Unchecked) continue;
        TCustomBackupSession* session = sessionNode->Session;
        job->SessionsToRestore.push_back(session);
        session->FilesToRestore.clear();
        const std::string prefix = session->ID + "\\";
        // Depth first, in tree order.
        std::vector<const TRestoreNode*> stack;
        for (auto it = sessionNode->Children.rbegin(); it != sessionNode->Children.rend(); ++it)
          stack.push_back(it->get());
        while (!stack.empty()) {
          const TRestoreNode* n = stack.back();
          stack.pop_back();
          if (n->Check == Qt::Unchecked) continue;
          switch (n->Kind) {
            case TRestoreNode::nkPluginFolder:
              if (n->Check == Qt::Checked && n->Plugin)
                if (TCustomVirtualFolder* folder = n->Plugin->GetVirtualFolder())
                  for (const auto& entry : folder->Entries)
                    session->FilesToRestore.insert(prefix + StoredFormOf(entry->Location) +
                                                   (entry->Type == 0 ? "\\" : ""));
              break;
            case TRestoreNode::nkFolder:
              if (n->Check == Qt::Checked) {
                session->FilesToRestore.insert(prefix + n->Path + n->Name + "\\");
              } else {
                for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) stack.push_back(it->get());
              }
              break;
            case TRestoreNode::nkFile:
              if (n->Check == Qt::Checked) session->FilesToRestore.insert(prefix + n->Path + n->Name);
              break;
            default: break;
          }
        }
      }
    }
  } catch (const std::exception&) {
    // What was collected so far stands.
  }
}

}  // namespace qb::ui
