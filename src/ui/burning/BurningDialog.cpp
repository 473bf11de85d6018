/*
 * A dialog that writes files to a CD or DVD, or into an image file, through the TFoxBurnerSDK
 * component. The user builds a project tree of folder and file nodes. OnBurn walks that tree into
 * the component, and StartWork runs the burn or erase on a worker thread whose events and
 * completion are posted back to the GUI thread. SetBusy locks the tree and options while work
 * runs, and reject and closeEvent abort instead of closing. ShowBurning is the hand-over from a
 * backup run: PrepareForMedia leaves only the media file in the tree, and the last burn's code is
 * returned after the modal loop.
 */
#include "ui/burning/BurningDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "engine/burn/BurnTexts.h"
#include "model/Messages.h"

namespace qb::ui {

namespace fs = std::filesystem;
namespace bt = qb::burntext;

namespace {

// Item data: what a node is, the disk file of a file node, and the last accepted
// name of a folder node (to undo a refused rename).
constexpr int kKindRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;
constexpr int kNameRole = Qt::UserRole + 2;
constexpr int kFolderNode = 0;
constexpr int kFileNode = 1;

// A null item counts as not a folder, so callers can pass currentItem() directly.
bool IsFolder(const QTreeWidgetItem* item) { return item && item->data(0, kKindRole).toInt() == kFolderNode; }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// "###,###,##0": digits in groups of three.
QString FormatBytes(int64_t value) {
  // Locales without a group separator fall back to a comma.
  QString sep = QLocale().groupSeparator();
  if (sep.isEmpty()) sep = ",";
  // The digits of the absolute value are grouped, and the minus sign is put back in front at the
  // end.
  QString digits = QString::number(value < 0 ? -value : value);
  QString out;
  for (int i = 0; i < digits.size(); ++i) {
    // A separator goes before each digit whose distance to the end is a multiple of three: 1234567
    // has seven digits, so separators go before the second and fifth digits, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += sep;
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

}  // namespace

TfBurning::TfBurning(QWidget* parent, Hooks hooks, const std::string& program)
    : QDialog(parent), m_hooks(std::move(hooks)), m_burner(std::make_unique<TFoxBurnerSDK>()) {
  // Each missing hook gets a default that shows a standard dialog, so a caller may supply its own
  // while an empty Hooks still works.
  if (!m_hooks.AskFile)
    m_hooks.AskFile = [this] {
      // Every file, with or without an extension.
      return QFileDialog::getOpenFileName(this, bt::SelectFileTitle, QString(), tr("All files (*)"));
    };
  if (!m_hooks.AskFolder)
    m_hooks.AskFolder = [this] { return QFileDialog::getExistingDirectory(this, bt::ChooseDirectoryTitle); };
  if (!m_hooks.AskImageFile)
    m_hooks.AskImageFile = [this] {
      return QFileDialog::getSaveFileName(this, QString(bt::ImageFileEntry), QString(),
                                          tr("ISO images (*.iso);;All files (*)"));
    };
  if (!m_hooks.ShowError)
    m_hooks.ShowError = [this](const QString& text) { QMessageBox::critical(this, msg::AppTitle, text); };

  // An empty program falls back to the name xorriso.
  m_burner->ProgramPath = program.empty() ? "xorriso" : program;
  // The order matters: the controls exist before the events that update them are attached, the
  // component is activated before FillDrives asks it for devices, and SetBusy(false) enables the
  // burn buttons only if activation worked.
  BuildControls();
  AttachEvents();
  Activate();
  FillDrives();
  SetBusy(false);
}

TfBurning::~TfBurning() {
  // A burn or erase still running is aborted and its thread joined, because destroying a joinable
  // std::thread would terminate the program.
  if (m_worker.joinable()) {
    m_burner->Abort();
    m_worker.join();
  }
  // Clear the events before the component goes: they post to this dialog.
  m_burner.reset();
}

void TfBurning::BuildControls() {
  setObjectName("fBurning");
  setWindowTitle(bt::DialogCaption);

  m_tree = new QTreeWidget(this);
  m_tree->setObjectName("Tree");
  m_tree->setHeaderHidden(true);
  m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                          QAbstractItemView::DoubleClicked);
  m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
  // The root gets no editable flag, so it cannot be renamed; its kNameRole is set like any other
  // folder node's.
  m_root = new QTreeWidgetItem(m_tree, QStringList{bt::ProjectRoot});
  m_root->setData(0, kKindRole, kFolderNode);
  m_root->setData(0, kNameRole, QString(bt::ProjectRoot));
  m_root->setIcon(0, style()->standardIcon(QStyle::SP_DriveCDIcon));
  m_tree->setCurrentItem(m_root);

  m_treeMenu = new QMenu(this);
  m_treeMenu->setObjectName("pmTree");
  auto* miAddFile = m_treeMenu->addAction("Add File");
  miAddFile->setObjectName("miAddFile");
  auto* miAddFolder = m_treeMenu->addAction("Add Folder");
  miAddFolder->setObjectName("miAddFolder");
  auto* miDelete = m_treeMenu->addAction("Delete");
  miDelete->setObjectName("miDelete");
  connect(miAddFile, &QAction::triggered, this, &TfBurning::OnAddFile);
  connect(miAddFolder, &QAction::triggered, this, &TfBurning::OnAddFolder);
  connect(miDelete, &QAction::triggered, this, &TfBurning::OnDelete);
  connect(m_tree, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { m_treeMenu->popup(m_tree->viewport()->mapToGlobal(pos)); });
  connect(m_tree, &QTreeWidget::itemChanged, this, &TfBurning::OnItemChanged);

  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    // A focused button never becomes the default, so pressing Enter, for example to end a rename,
    // does not start a burn or an erase.
    b->setAutoDefault(false);
    return b;
  };
  m_cmdAddFile = button("cmdAddFile", "    File    ");
  m_cmdAddFolder = button("cmdAddFolder", "  Folder  ");
  m_cmdDelete = button("cmdDelete", "  Delete  ");
  m_cmdReset = button("cmdReset", "   Reset  ");
  m_cmdErase = button("cmdErase", "Erase");
  m_cmdBurnISO = button("cmdBurnISO", "Burn CD");
  // The tags choose the project kind in OnBurn: 1 makes a CD project and any other value a DVD
  // project.
  m_cmdBurnISO->setProperty("tag", 1);
  m_cmdBurnUDF = button("cmdBurnUDF", "Burn DVD");
  m_cmdBurnUDF->setProperty("tag", 2);
  m_cmdAbort = button("cmdAbort", "Abort");
  connect(m_cmdAddFile, &QPushButton::clicked, this, &TfBurning::OnAddFile);
  connect(m_cmdAddFolder, &QPushButton::clicked, this, &TfBurning::OnAddFolder);
  connect(m_cmdDelete, &QPushButton::clicked, this, &TfBurning::OnDelete);
  connect(m_cmdReset, &QPushButton::clicked, this, &TfBurning::OnReset);
  connect(m_cmdErase, &QPushButton::clicked, this, &TfBurning::OnErase);
  connect(m_cmdBurnISO, &QPushButton::clicked, this, [this] { OnBurn(m_cmdBurnISO->property("tag").toInt()); });
  connect(m_cmdBurnUDF, &QPushButton::clicked, this, [this] { OnBurn(m_cmdBurnUDF->property("tag").toInt()); });
  connect(m_cmdAbort, &QPushButton::clicked, this, [this] { m_burner->Abort(); });

  m_cmbDrives = new QComboBox(this);
  m_cmbDrives->setObjectName("cmbDrives");
  // currentIndexChanged does not fire when the entry already chosen is picked again; activated
  // covers that case below, and only then, so the image file prompt is not shown twice.
  connect(m_cmbDrives, &QComboBox::currentIndexChanged, this, &TfBurning::OnDriveChosen);
  // Picking the image entry again asks for another file.
  connect(m_cmbDrives, &QComboBox::activated, this, [this](int index) {
    if (index == m_driveIndex && index == m_cmbDrives->count() - 1) OnDriveChosen(index);
  });

  auto check = [this](const char* name, const char* text, bool on, TBurningOptionSwitch sw) {
    auto* c = new QCheckBox(text, this);
    c->setObjectName(name);
    c->setChecked(on);
    // Each box passes its state to the component when toggled; the initial setChecked runs before
    // this connection exists.
    connect(c, &QCheckBox::toggled, this, [this, sw](bool checked) { m_burner->SetSwitch(sw, checked); });
    return c;
  };
  m_chkEjectAfterBurn = check("chkEjectAfterBurn", "Eject After Burn", true, TBurningOptionSwitch::osEjectAfterBurn);
  m_chkJoliet = check("chkJoliet", "Joliet File System", true, TBurningOptionSwitch::osJolietFileSystem);
  m_chkFinalize = check("chkFinalize", "Finalize", true, TBurningOptionSwitch::osFinalize);
  m_chkVerify = check("chkVerify", "Verify", false, TBurningOptionSwitch::osVerifyAfterBurn);

  m_memMessages = new QPlainTextEdit(this);
  m_memMessages->setObjectName("memMessages");
  m_memMessages->setReadOnly(true);
  m_pbBurn = new QProgressBar(this);
  m_pbBurn->setObjectName("pbBurn");
  m_pbBurn->setRange(0, 100);
  m_lblBytesWritten = new QLabel("0", this);
  m_lblBytesWritten->setObjectName("lblBytesWritten");
  m_lblBuffer = new QLabel("0", this);
  m_lblBuffer->setObjectName("lblBuffer");

  auto* treeButtons = new QHBoxLayout;
  for (auto* b : {m_cmdAddFile, m_cmdAddFolder, m_cmdDelete, m_cmdReset}) treeButtons->addWidget(b);
  treeButtons->addStretch();
  auto* left = new QVBoxLayout;
  left->addWidget(m_tree, 1);
  left->addLayout(treeButtons);

  auto* right = new QVBoxLayout;
  right->addWidget(m_cmbDrives);
  for (auto* c : {m_chkEjectAfterBurn, m_chkJoliet, m_chkFinalize, m_chkVerify}) right->addWidget(c);
  right->addStretch();
  right->addWidget(m_cmdErase);
  m_burnButtons = new QHBoxLayout;
  m_burnButtons->addStretch();
  m_burnButtons->addWidget(m_cmdBurnISO);
  m_burnButtons->addWidget(m_cmdBurnUDF);
  right->addLayout(m_burnButtons);
  right->addWidget(m_cmdAbort);

  auto* top = new QHBoxLayout;
  top->addLayout(left, 2);
  top->addLayout(right, 1);

  auto* status = new QGridLayout;
  status->addWidget(m_pbBurn, 0, 0, 1, 4);
  status->addWidget(new QLabel(tr("Bytes written:"), this), 1, 0);
  status->addWidget(m_lblBytesWritten, 1, 1);
  status->addWidget(new QLabel(tr("Buffer:"), this), 1, 2);
  status->addWidget(m_lblBuffer, 1, 3);

  auto* main = new QVBoxLayout(this);
  main->addLayout(top, 3);
  main->addLayout(status);
  main->addWidget(m_memMessages, 2);
  resize(640, 520);
}

void TfBurning::AttachEvents() {
  // The component raises these on the worker thread; the controls change on the
  // GUI thread.
  auto post = [this](std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); };
  m_burner->OnProcess = [this, post](const TProcessInfo& p) {
    post([this, p] {
      // The percentage is truncated to an int for the 0 to 100 bar, and the device buffer is shown
      // with one decimal in the user's locale.
      m_pbBurn->setValue(static_cast<int>(p.Percent));
      m_lblBytesWritten->setText(FormatBytes(p.BytesWritten));
      m_lblBuffer->setText(QLocale().toString(p.DeviceBuffer, 'f', 1));
    });
  };
  m_burner->OnInfoText = [this, post](const std::string& text, TInfoTextLevel) {
    post([this, t = Q(text)] { AddMessage(t); });
  };
  m_burner->OnFinalize = [this, post] { post([this] { AddMessage(bt::Finalize); }); };
  m_burner->OnBurnDone = [this, post](const std::string& error) {
    // An empty error string means the burn finished without errors.
    post([this, e = Q(error)] { AddMessage(e.isEmpty() ? QString(bt::BurnDone) : bt::BurnDoneWithErrors + e); });
  };
  m_burner->OnStartVerify = [this, post] { post([this] { AddMessage(bt::StartVerify); }); };
  m_burner->OnVerifyFile = [this, post](const std::string& file) {
    post([this, f = Q(file)] { AddMessage(QString(bt::VerifyingFile) + " \"" + f + "\"..."); });
  };
  m_burner->OnVerifyError = [this, post](const std::string& file, const std::string& error) {
    post([this, f = Q(file), e = Q(error)] { AddMessage(QString(bt::VerifyErrorInFile) + " \"" + f + "\": " + e); });
  };
  m_burner->OnVerifyDone = [this, post](int errors) {
    post([this, errors] { AddMessage(bt::VerifyDone + QString::number(errors) + bt::VerifyDoneErrors); });
  };
}

void TfBurning::Activate() {
  try {
    // Activation fails either by throwing EFoxBurnerSDK or by leaving the component inactive with
    // a result code; both are reported, and the tree can still be built afterwards while burning
    // stays disabled.
    m_burner->SetActive(true);
  } catch (const EFoxBurnerSDK& e) {
    ShowErrorText(e.what());
    return;
  }
  if (!m_burner->Active()) {
    int code = m_burner->ResultCode();
    ShowErrorText(bt::InitFailed + QString::number(code) + " - " + CodeText(code) + "\r\n" + bt::InitFailedHint);
    // The component's detail goes to the message log, and UnavailableReason hands it to the run
    // host later.
    AddMessage(Q(m_burner->LastErrorDetail()));
    return;
  }
  // A CD project is the starting point; OnBurn creates the project kind it needs each time.
  m_burner->CreateProject(kProjectCD);
}

// Empty while the component is active, so callers can test isEmpty.
QString TfBurning::UnavailableReason() const { return m_burner->Active() ? QString() : Q(m_burner->LastErrorDetail()); }

QString TfBurning::CodeText(int code) const { return Q(m_burner->GetText(code)); }

void TfBurning::ShowErrorText(const QString& text) {
  QString shown = text;
  // The texts use "\r\n"; the error box gets plain line feeds.
  shown.replace("\r\n", "\n");
  m_hooks.ShowError(shown);
}

void TfBurning::AddMessage(const QString& text) { m_memMessages->appendPlainText(text); }

void TfBurning::FillDrives() {
  // Signals stay blocked so that rebuilding the list cannot reach OnDriveChosen, which would ask
  // for an image file when the last entry became current.
  const QSignalBlocker block(m_cmbDrives);
  m_cmbDrives->clear();
  if (m_burner->Active()) {
    int code = m_burner->GetDevices();
    if (code != brOk) ShowErrorText(bt::BurnerReportsError + QString::number(code) + " (" + CodeText(code) + ")");
  }
  if (m_burner->DeviceCount() == 0) {
    m_cmbDrives->addItem(bt::NoDrives);
  } else {
    // The component numbers its devices from 1 while combo entries start at 0, hence
    // SetDevice(index + 1) below.
    for (int i = 1; i <= m_burner->DeviceCount(); ++i) m_cmbDrives->addItem(Q(m_burner->Devices(i).Name()));
  }
  // The image file entry is always last, after either the drives or the single "no drives" entry.
  m_cmbDrives->addItem(QString::fromUtf8(bt::ImageFileEntry));
  m_cmbDrives->setCurrentIndex(0);
  m_driveIndex = 0;
}

void TfBurning::OnDriveChosen(int index) {
  if (index < 0) return;
  const int imageEntry = m_cmbDrives->count() - 1;
  if (index == imageEntry) {
    // Without an active component no file is asked for, and the empty path takes the refusal
    // branch.
    QString path = m_burner->Active() ? m_hooks.AskImageFile() : QString();
    int code = path.isEmpty() ? brOk : m_burner->SetImageTarget(path.toStdString());
    // On cancel or refusal the previous entry is chosen again with signals blocked, so the
    // component keeps its earlier target.
    if (path.isEmpty() || code != brOk) {
      if (code != brOk) AddMessage(bt::BurnerReportsError + QString::number(code) + " (" + CodeText(code) + ")");
      const QSignalBlocker block(m_cmbDrives);
      m_cmbDrives->setCurrentIndex(m_driveIndex);
      return;
    }
    // The component's address for an image starts with "stdio:"; those six characters are cut so
    // the tooltip shows the bare path, for example "stdio:/tmp/b.iso" becomes "/tmp/b.iso".
    m_imagePath = Q(m_burner->CurrentAddress()).mid(int(std::char_traits<char>::length("stdio:")));
    m_cmbDrives->setItemData(index, m_imagePath, Qt::ToolTipRole);
    m_driveIndex = index;
    return;
  }
  m_driveIndex = index;
  if (!m_burner->Active()) return;
  if (m_burner->DeviceCount() == 0) {
    // The "no drives" entry chooses nothing; it leaves an image file chosen before.
    m_burner->ClearDevice();
    return;
  }
  // Combo index 0 is device 1, and so on.
  m_burner->SetDevice(index + 1);
}

// ---- project tree --------------------------------------------------------------

QTreeWidgetItem* TfBurning::SelectedFolder() const {
  QTreeWidgetItem* item = m_tree->currentItem();
  // A file node, or no current item, yields null, and adding then does nothing.
  return IsFolder(item) ? item : nullptr;
}

bool TfBurning::HasChildNamed(QTreeWidgetItem* folder, const QString& name) const {
  // Names are compared exactly, case included, against direct children only.
  for (int i = 0; i < folder->childCount(); ++i)
    if (folder->child(i)->text(0) == name) return true;
  return false;
}

QTreeWidgetItem* TfBurning::AddFileNode(QTreeWidgetItem* folder, const QString& path) {
  QFile file(path);
  // The file is opened once just to prove it can be read; an unreadable file returns null and adds
  // no node.
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  file.close();
  // Blocking the tree keeps the creation and filling of the item from reaching OnItemChanged as a
  // rename.
  const QSignalBlocker block(m_tree);
  auto* item = new QTreeWidgetItem(folder, QStringList{QFileInfo(path).fileName()});
  item->setData(0, kKindRole, kFileNode);
  // WalkProject later gives this absolute path to the component; the shown text is only the file
  // name.
  item->setData(0, kPathRole, QFileInfo(path).absoluteFilePath());
  item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
  return item;
}

void TfBurning::AddFolderTree(QTreeWidgetItem* node, const QString& dir, int depth) {
  std::error_code ec;
  // The error_code overloads keep filesystem failures from throwing: an error ends this folder's
  // listing and keeps whatever was added so far.
  fs::directory_iterator it(dir.toStdString(), fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code e2;
    QString path = Q(entry.path().string());
    // Linked folders are left out: one may lead back up the tree without end.
    if (entry.is_directory(e2) && !entry.is_symlink(e2)) {
      const QSignalBlocker block(m_tree);
      auto* child = new QTreeWidgetItem(node, QStringList{Q(entry.path().filename().string())});
      child->setData(0, kKindRole, kFolderNode);
      child->setData(0, kNameRole, child->text(0));
      child->setFlags(child->flags() | Qt::ItemIsEditable);
      child->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
      AddFolderTree(child, path, depth + 1);
    } else if (entry.is_regular_file(e2)) {
      AddFileNode(node, path);
    }
  }
}

void TfBurning::OnAddFile() {
  QTreeWidgetItem* folder = SelectedFolder();
  // Adding needs a folder as the current item and no work running.
  if (!folder || m_busy) return;
  QString path = m_hooks.AskFile();
  if (path.isEmpty()) return;
  // A name already used in that folder is ignored without a message.
  if (HasChildNamed(folder, QFileInfo(path).fileName())) return;
  if (AddFileNode(folder, path)) folder->setExpanded(true);
}

void TfBurning::OnAddFolder() {
  QTreeWidgetItem* parent = SelectedFolder();
  if (!parent || m_busy) return;
  QString dir = m_hooks.AskFolder();
  if (dir.isEmpty()) return;
  // cleanPath drops a trailing separator so the last component can be found: "/home/u/photos/"
  // gives "photos"; the filesystem root gives an empty name and is refused.
  QString name = QFileInfo(QDir::cleanPath(dir)).fileName();
  if (name.isEmpty() || HasChildNamed(parent, name) || !QFileInfo(dir).isDir()) return;
  QTreeWidgetItem* node;
  {
    const QSignalBlocker block(m_tree);
    node = new QTreeWidgetItem(parent, QStringList{name});
    node->setData(0, kKindRole, kFolderNode);
    node->setData(0, kNameRole, name);
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    node->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
  }
  // The folder's contents go under the new node, each level blocking the tree's signals itself.
  AddFolderTree(node, dir, 0);
  parent->setExpanded(true);
  node->setExpanded(true);
}

void TfBurning::OnDelete() {
  QTreeWidgetItem* item = m_tree->currentItem();
  if (!item || item == m_root || m_busy) return;
  QTreeWidgetItem* parent = item->parent();
  // Deleting an item deletes its whole subtree; the root is never deleted, so parent is never null
  // here.
  delete item;
  m_tree->setCurrentItem(parent);
}

void TfBurning::OnReset() {
  if (m_busy) return;
  const QSignalBlocker block(m_tree);
  // takeChildren detaches every node under the root and qDeleteAll frees them with their subtrees;
  // the root itself stays.
  qDeleteAll(m_root->takeChildren());
  m_tree->setCurrentItem(m_root);
}

void TfBurning::OnItemChanged(QTreeWidgetItem* item, int column) {
  // Only renames of folder nodes other than the root are checked; file nodes are never made
  // editable.
  if (column != 0 || !IsFolder(item) || item == m_root) return;
  QString name = item->text(0);
  QString old = item->data(0, kNameRole).toString();
  // itemChanged also fires for changes other than the name; an unchanged name needs nothing.
  if (name == old) return;
  // A name is refused if it is empty, ".", "..", contains '/', or matches a sibling's name;
  // renaming to a sibling's "docs" puts back the old name kept in kNameRole.
  bool refused = name.isEmpty() || name == "." || name == ".." || name.contains('/');
  QTreeWidgetItem* parent = item->parent();
  for (int i = 0; !refused && parent && i < parent->childCount(); ++i)
    if (parent->child(i) != item && parent->child(i)->text(0) == name) refused = true;
  // The blocker keeps setText and setData from raising itemChanged again.
  const QSignalBlocker block(m_tree);
  if (refused)
    item->setText(0, old);
  else
    item->setData(0, kNameRole, name);
}

// ---- burning and erasing ----------------------------------------------------------

void TfBurning::WalkProject(QTreeWidgetItem* node, const std::string& destination) {
  for (int i = 0; i < node->childCount(); ++i) {
    QTreeWidgetItem* child = node->child(i);
    if (!IsFolder(child)) {
      int code = m_burner->AddFile(child->data(0, kPathRole).toString().toStdString(), destination);
      // A file the component refuses is only reported, and the walk goes on.
      if (code != brOk) AddMessage(bt::AddFileFailed + QString::number(code) + " (" + CodeText(code) + ")");
      continue;
    }
    std::string name = child->text(0).toStdString();
    int code = m_burner->CreateDir(name, destination);
    if (code != brOk) {
      AddMessage(bt::CreateDirFailed + QString::number(code) + " (" + CodeText(code) + ")");
      continue;
    }
    // Destinations are built from the root: a top-level folder "a" goes to "/a" and its child "b"
    // to "/a/b". A folder the component refuses is skipped along with everything under it.
    WalkProject(child, (destination.empty() ? "/" : destination + "/") + name);
  }
}

void TfBurning::OnBurn(int tag) {
  // Like OnErase, this refuses to start while m_busy is set, which StartWork relies on.
  if (m_busy || !m_burner->Active()) return;
  m_pbBurn->setValue(0);
  m_lblBytesWritten->setText("0");
  m_lblBuffer->setText("0");
  int code = m_burner->CreateProject(tag == 1 ? kProjectCD : kProjectDVD);
  if (code != brOk) {
    // A project that cannot be made counts as a failed burn for ShowBurning.
    m_lastBurn = code;
    AddMessage(bt::BurningFailed + QString::number(code) + " (" + CodeText(code) + ")");
    return;
  }
  AddMessage(bt::AddFilesToCollection);
  // The collection is emptied before the tree is walked into it, so each burn holds exactly the
  // current tree.
  m_burner->ClearAll();
  WalkProject(m_root, "");
  StartWork([this] { return m_burner->Burn(); },
            [this](int result) {
              // m_lastBurn receives every burn's code, success included; erasing never changes it.
              m_lastBurn = result;
              if (result != brOk)
                AddMessage(bt::BurningFailed + QString::number(result) + " (" + CodeText(result) + ")");
            });
}

void TfBurning::OnErase() {
  if (m_busy || !m_burner->Active()) return;
  m_pbBurn->setValue(0);
  m_lblBytesWritten->clear();
  m_lblBuffer->clear();
  AddMessage(bt::BeginErase);
  StartWork([this] { return m_burner->Erase(true); },
            [this](int result) {
              if (result == brOk)
                AddMessage(bt::EraseCompleted);
              else
                AddMessage(bt::EraseAborted + QString::number(result) + " (" + CodeText(result) + ")");
            });
}

// Only one job can run at a time: callers check m_busy first, because assigning to m_worker while
// it is still joinable would terminate the program.
void TfBurning::StartWork(std::function<int()> work, std::function<void(int)> done) {
  SetBusy(true);
  m_worker = std::thread([this, work = std::move(work), done = std::move(done)] {
    int code = work();
    QMetaObject::invokeMethod(
        this,
        [this, code, done] {
          // The worker's last act is posting this lambda, so the join waits at most for that
          // thread to return.
          if (m_worker.joinable()) m_worker.join();
          SetBusy(false);
          // done runs before OperationFinished, so listeners such as the run host find m_lastBurn
          // already set and the dialog idle.
          done(code);
          emit OperationFinished(code);
        },
        Qt::QueuedConnection);
  });
}

void TfBurning::SetBusy(bool busy) {
  m_busy = busy;
  const bool idle = !busy;
  // Burning and erasing need an active component as well as no running work; Abort is enabled only
  // while work runs.
  const bool canBurn = idle && m_burner->Active();
  for (QWidget* w :
       std::initializer_list<QWidget*>{m_tree, m_cmdAddFile, m_cmdAddFolder, m_cmdDelete, m_cmdReset, m_cmbDrives,
                                       m_chkEjectAfterBurn, m_chkJoliet, m_chkFinalize, m_chkVerify})
    w->setEnabled(idle);
  m_cmdErase->setEnabled(canBurn);
  m_cmdBurnISO->setEnabled(canBurn);
  m_cmdBurnUDF->setEnabled(canBurn);
  m_cmdAbort->setEnabled(busy);
}

void TfBurning::reject() {
  // A running burn is stopped first; the dialog closes once it has ended.
  if (m_busy) {
    m_burner->Abort();
    return;
  }
  QDialog::reject();
}

void TfBurning::closeEvent(QCloseEvent* event) {
  // Closing the window behaves the same way: it aborts the running work and keeps the window open.
  if (m_busy) {
    m_burner->Abort();
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

// ---- hand-over from a CD/DVD backup --------------------------------------------------

void TfBurning::PrepareForMedia(const QString& mediaFile, bool dvd) {
  if (!dvd) {
    // "Burn CD" takes the place of "Burn DVD".
    m_burnButtons->removeWidget(m_cmdBurnISO);
    m_burnButtons->insertWidget(m_burnButtons->indexOf(m_cmdBurnUDF) + 1, m_cmdBurnISO);
    m_cmdBurnISO->show();
    m_cmdBurnUDF->hide();
  } else {
    m_cmdBurnISO->hide();
    m_cmdBurnUDF->show();
  }
  {
    const QSignalBlocker block(m_tree);
    qDeleteAll(m_root->takeChildren());
  }
  // Cleared so that closing the dialog without burning returns no code.
  m_lastBurn.reset();
  AddFileNode(m_root, mediaFile);  // a media file that cannot be read is left out
  m_root->setExpanded(true);
  m_tree->setCurrentItem(m_root);
}

std::optional<int> TfBurning::ShowBurning(QWidget* progressWindow, const QString& mediaFile, bool dvd) {
  QPointer<QWidget> progress(progressWindow);
  // The QPointer keeps a progress window deleted while the dialog is open from being touched
  // afterwards.
  const bool wasOnTop = progress && progress->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  auto setOnTop = [&progress](bool on) {
    if (!progress) return;
    bool visible = progress->isVisible();
    progress->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) progress->show();  // changing the flags hides a window
  };
  // The progress window loses stay-on-top and is lowered so it cannot cover the dialog; it gets
  // the flag back only if it had it.
  setOnTop(false);
  if (progress) progress->lower();
  PrepareForMedia(mediaFile, dvd);
  // exec runs a nested event loop until the dialog closes. The result is m_lastBurn: no value if
  // nothing was burned, otherwise the component's code.
  exec();
  if (wasOnTop) setOnTop(true);
  if (progress && progress->isVisible()) progress->raise();
  return m_lastBurn;
}

}  // namespace qb::ui
