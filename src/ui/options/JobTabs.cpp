/*
 * Builds the per-job tabs of the Options page (Backup, Backup Type, Restore, Reports, Exclude) and
 * copies values between their widgets and a TCustomBackupJob. Each set of radio choices is a
 * QButtonGroup whose button ids are the model's enumeration values. Load checks a button by
 * casting the job's field, and Save casts the checked id back. Save leaves an enumeration field
 * unchanged when no button in its group is checked. The Backup tab remembers the pack size seen by
 * its last Load, so its Save expects that Load to have been for the same job.
 */
#include "ui/options/JobTabs.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "model/BackupJob.h"

namespace qb::ui {

namespace {

// One radio button: name becomes its object name, caption its text and value its id in the group.
struct ChoiceInfo {
  const char* name;
  const char* caption;
  int value;  // the enumeration value the button stands for
};

// A group box of radio buttons, each with the enumeration value as its id.
QButtonGroup* AddChoices(QWidget* tab, QVBoxLayout* layout, const char* title,
                         std::initializer_list<ChoiceInfo> choices, QVBoxLayout** inner = nullptr) {
  // The button group is parented to the tab and is not laid out; it only makes the radios
  // exclusive and maps each one to its id.
  auto* group = new QGroupBox(title, tab);
  auto* groupLayout = new QVBoxLayout(group);
  auto* buttons = new QButtonGroup(tab);
  for (const ChoiceInfo& c : choices) {
    auto* radio = new QRadioButton(c.caption, group);
    radio->setObjectName(c.name);
    buttons->addButton(radio, c.value);
    groupLayout->addWidget(radio);
  }
  layout->addWidget(group);
  // Callers that add more widgets under the radios, such as the custom level list, take the box's
  // layout through this.
  if (inner) *inner = groupLayout;
  return buttons;
}

// Checks the button whose id equals value, and the exclusive group then unchecks the others; with
// no button for that id nothing changes, so the previous choice stays.
void Check(QButtonGroup* buttons, int value) {
  if (QAbstractButton* b = buttons->button(value)) b->setChecked(true);
}

QVBoxLayout* NewTabLayout(QWidget* tab, const char* name) {
  tab->setObjectName(name);
  return new QVBoxLayout(tab);
}

}  // namespace

// ---- Backup ----

TOptionsBackupTab::TOptionsBackupTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* layout = NewTabLayout(this, "tsBackup");
  QVBoxLayout* compressionLayout = nullptr;
  m_compression =
      AddChoices(this, layout, " Compression ",
                 {{"radNeverCompressData", "Never compress data", static_cast<int>(TCompressionType::ctNoCompress)},
                  {"radCompressData", "Compress data to save time", static_cast<int>(TCompressionType::ctFastCompress)},
                  {"radMaximizeCompressionToSaveSpace", "Maximize compression to save space",
                   static_cast<int>(TCompressionType::ctMaximizeCompression)},
                  {"radCustomCompression", "Custom", static_cast<int>(TCompressionType::ctCustom)}},
                 &compressionLayout);
  m_customLevel = new QComboBox(this);
  // Placed inside the Compression box, below the radios, through the layout that AddChoices handed
  // out.
  m_customLevel->setObjectName("cmbCustomCompression");
  // Index = TCustomCompressionLevel value.
  m_customLevel->addItems({"None", "ZLIB Fastest", "ZLIB Normal", "ZLIB Max", "PPM Fastest", "PPM Normal", "PPM Max",
                           "BZIP Fastest", "BZIP Normal", "BZIP Max"});
  compressionLayout->addWidget(m_customLevel);
  // idClicked fires on user clicks only, not on setChecked, so Load calls ApplyCustomRule itself;
  // the slot ignores the id and reads the checked one.
  connect(m_compression, &QButtonGroup::idClicked, this, &TOptionsBackupTab::ApplyCustomRule);

  auto* pack = new QGroupBox(" Small files ", this);
  auto* packLayout = new QHBoxLayout(pack);
  m_packSmall = new QCheckBox("Pack small files", pack);
  m_packSmall->setObjectName("chkPackSmallFiles");
  m_packSmallKiB = new QSpinBox(pack);
  m_packSmallKiB->setObjectName("spinPackSmallKiB");
  // The box counts KiB while the job stores bytes; the upper bound is the byte limit in whole KiB.
  m_packSmallKiB->setRange(1, kMaxPackSmallFiles / 1024);
  m_packSmallKiB->setValue(kDefaultPackSmallKiB);
  m_packSmallKiB->setSuffix(" KiB");
  const QString packHelp =
      "Files below this size are stored one after another in a pack file of the session, which makes "
      "media files of many small files much smaller. Other programs that read the media format see the "
      "pack as an ordinary file, not the files inside it.";
  m_packSmall->setToolTip(packHelp);
  m_packSmallKiB->setToolTip(packHelp);
  auto* below = new QLabel("below", pack);
  below->setBuddy(m_packSmallKiB);
  packLayout->addWidget(m_packSmall);
  packLayout->addWidget(below);
  packLayout->addWidget(m_packSmallKiB);
  packLayout->addStretch(1);
  layout->addWidget(pack);
  // toggled is also emitted when setChecked changes the state, so Load keeps the size box's
  // enabled state in step.
  connect(m_packSmall, &QCheckBox::toggled, m_packSmallKiB, &QWidget::setEnabled);
  // Starts disabled to match the unchecked box, because the connection only reacts to later
  // changes.
  m_packSmallKiB->setEnabled(false);

  m_mediaHandle = AddChoices(
      this, layout, " If the media already contains Backups ",
      {{"radAppendThisBackupToMyMedia", "Append this backup to my media", static_cast<int>(TMediaHandle::mhAppend)},
       {"radOverwriteTheMediaWithThisBackup", "Overwrite the media with this backup",
        static_cast<int>(TMediaHandle::mhOverwrite)},
       {"radLetMeChooseThisOptionDuringBackup", "Let me choose this option during backup",
        static_cast<int>(TMediaHandle::mhAsk)}});

  auto* verify = new QGroupBox(" Verify Backup ", this);
  auto* verifyLayout = new QVBoxLayout(verify);
  m_verify = new QCheckBox("Verify Backup Accuracy", verify);
  m_verify->setObjectName("chkVerifyBackupAccuracy");
  verifyLayout->addWidget(m_verify);
  layout->addWidget(verify);
  layout->addStretch(1);
}

void TOptionsBackupTab::ApplyCustomRule() {
  // Enabled exactly while the checked id is ctCustom; with no radio checked the id is -1 and the
  // list is disabled.
  m_customLevel->setEnabled(m_compression->checkedId() == static_cast<int>(TCompressionType::ctCustom));
}

void TOptionsBackupTab::SetCustomListEnabled(bool jobPresent) {
  // Without a job the list stays disabled whatever radio is checked; with one, the compression
  // rule decides.
  if (jobPresent)
    ApplyCustomRule();
  else
    m_customLevel->setEnabled(false);
}

void TOptionsBackupTab::Load(const TCustomBackupJob& job) {
  m_verify->setChecked(job.VerifyBackupAccuracy);
  Check(m_compression, static_cast<int>(job.CompressionType));
  // The list index is the level's enumeration value, as the item order in the constructor assumes.
  m_customLevel->setCurrentIndex(static_cast<int>(job.CustomCompressionLevel));
  // Needed because Check uses setChecked, which emits no idClicked.
  ApplyCustomRule();
  // A handle other than the three shown leaves the buttons as they were.
  Check(m_mediaHandle, static_cast<int>(job.MediaHandle));
  // Kept so Save can tell an untouched pack size from one the user edited.
  m_loadedPackBytes = job.PackSmallFiles;
  m_packSmall->setChecked(job.PackSmallFiles > 0);
  // With packing off, the spin box shows the 64 KiB default; with it on, 3000 bytes shows as (3000
  // + 512) / 1024 = 3 KiB.
  m_packSmallKiB->setValue(job.PackSmallFiles > 0 ? PackKiBShown(job.PackSmallFiles) : kDefaultPackSmallKiB);
}

int TOptionsBackupTab::PackKiBShown(int32_t bytes) {
  // Rounds to the nearest KiB by adding half a KiB before the integer division, then clamps into
  // the spin box's range: 1500 bytes gives 2012 / 1024 = 1, 1600 gives 2 and 100 gives 0, raised
  // to 1.
  return std::clamp((bytes + 512) / 1024, 1, kMaxPackSmallFiles / 1024);
}

void TOptionsBackupTab::Save(TCustomBackupJob& job) const {
  job.VerifyBackupAccuracy = m_verify->isChecked();
  // checkedId() is -1 when no radio is checked; the job's compression then stays as it was.
  if (m_compression->checkedId() >= 0) {
    job.CompressionType = static_cast<TCompressionType>(m_compression->checkedId());
    // currentIndex() is -1 only for an empty list; the level is written only under ctCustom, so
    // other types keep the stored level.
    if (job.CompressionType == TCompressionType::ctCustom && m_customLevel->currentIndex() >= 0)
      job.CustomCompressionLevel = static_cast<TCustomCompressionLevel>(m_customLevel->currentIndex());
  }
  if (m_mediaHandle->checkedId() >= 0) job.MediaHandle = static_cast<TMediaHandle>(m_mediaHandle->checkedId());
  // Example: 1500 bytes loaded shows 1 KiB; saving with 1 still there keeps 1500, changing it to 2
  // stores 2048. A job loaded with 0 always stores the KiB times 1024.
  if (!m_packSmall->isChecked())
    job.PackSmallFiles = 0;
  else if (m_loadedPackBytes > 0 && m_packSmallKiB->value() == PackKiBShown(m_loadedPackBytes))
    job.PackSmallFiles = m_loadedPackBytes;  // a size that is no whole KiB stays as it was set
  else
    job.PackSmallFiles = m_packSmallKiB->value() * 1024;
}

// ---- Backup Type ----

TOptionsBackupTypeTab::TOptionsBackupTypeTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* layout = NewTabLayout(this, "tsBackupType");
  m_types = AddChoices(this, layout, " Backup ",
                       {{"radAllSelectedFiles", "All selected files", static_cast<int>(TBackupType::bstNormal)},
                        {"radIncrementalBackup", "Incremental Backup (faster backup, slower restore)",
                         static_cast<int>(TBackupType::bstIncremental)},
                        {"radDifferentialBackup", "Differential Backup (faster restore, slower backup)",
                         static_cast<int>(TBackupType::bstDifferential)}});

  // Sessions the job keeps after each run; a session a kept one builds on stays too.
  auto* keep = new QGroupBox(" Keep sessions (0: no limit) ", this);
  auto* grid = new QGridLayout(keep);
  const char* const labels[] = {"Newest", "Daily", "Weekly", "Monthly", "Yearly"};
  const char* const names[] = {"spnKeepLast", "spnKeepDaily", "spnKeepWeekly", "spnKeepMonthly", "spnKeepYearly"};
  // The labels, the names, Load's values and Save's pointers all follow m_keep's order: last,
  // daily, weekly, monthly, yearly.
  for (size_t i = 0; i < m_keep.size(); ++i) {
    m_keep[i] = new QSpinBox(keep);
    m_keep[i]->setObjectName(names[i]);
    // setValue clamps into 0..9999, so a stored count above 9999 shows and saves as 9999.
    m_keep[i]->setRange(0, 9999);
    auto* label = new QLabel(labels[i], keep);
    label->setBuddy(m_keep[i]);
    grid->addWidget(label, static_cast<int>(i), 0);
    grid->addWidget(m_keep[i], static_cast<int>(i), 1);
  }
  grid->setColumnStretch(2, 1);
  layout->addWidget(keep);
  layout->addStretch(1);
}

void TOptionsBackupTypeTab::Load(const TCustomBackupJob& job) {
  // An unknown backup type checks nothing and leaves the earlier choice shown.
  Check(m_types, static_cast<int>(job.BackupType));
  const TRetentionPolicy& r = job.Retention;
  const int32_t values[] = {r.KeepLast, r.KeepDaily, r.KeepWeekly, r.KeepMonthly, r.KeepYearly};
  for (size_t i = 0; i < m_keep.size(); ++i) m_keep[i]->setValue(values[i]);
}

void TOptionsBackupTypeTab::Save(TCustomBackupJob& job) const {
  if (m_types->checkedId() >= 0) job.BackupType = static_cast<TBackupType>(m_types->checkedId());
  TRetentionPolicy& r = job.Retention;
  int32_t* values[] = {&r.KeepLast, &r.KeepDaily, &r.KeepWeekly, &r.KeepMonthly, &r.KeepYearly};
  for (size_t i = 0; i < m_keep.size(); ++i) *values[i] = m_keep[i]->value();
}

// ---- Restore ----

TOptionsRestoreTab::TOptionsRestoreTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* layout = NewTabLayout(this, "tsRestore");
  m_types = AddChoices(this, layout, " When restoring files that already exist ",
                       {{"radDoNotReplace", "Do not replace the file on my computer (recommended)",
                         static_cast<int>(TRestoreType::rtDoNotReplace)},
                        {"radReplaceIfOlder", "Replace the file on my computer only if the file is older.",
                         static_cast<int>(TRestoreType::rtReplaceIfOlder)},
                        {"radAlwaysReplace", "Always replace the file on my computer",
                         static_cast<int>(TRestoreType::rtAlwaysReplace)}});
  layout->addStretch(1);
}

void TOptionsRestoreTab::Load(const TCustomBackupJob& job) { Check(m_types, static_cast<int>(job.RestoreType)); }

void TOptionsRestoreTab::Save(TCustomBackupJob& job) const {
  if (m_types->checkedId() >= 0) job.RestoreType = static_cast<TRestoreType>(m_types->checkedId());
}

// ---- Reports ----

TOptionsReportsTab::TOptionsReportsTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* layout = NewTabLayout(this, "tsReports");
  auto* group = new QGroupBox(" In the report for this backup ", this);
  auto* groupLayout = new QVBoxLayout(group);
  const char* names[4] = {"chkReportListAllFiles", "chkReportListFilesNotBackedUp", "chkReportListErrors",
                          "chkReportShowSummary"};
  const char* captions[4] = {"List all files that were backed up", "List files that were not backed up", "List errors",
                             "Show Report Summary"};
  // Indices 0 to 3 match the order Load and Save use: all files, files not backed up, errors,
  // summary.
  for (int i = 0; i < 4; ++i) {
    m_flags[i] = new QCheckBox(captions[i], group);
    m_flags[i]->setObjectName(names[i]);
    groupLayout->addWidget(m_flags[i]);
  }
  layout->addWidget(group);
  auto* mail = new QGroupBox(" E-mail ", this);
  auto* mailLayout = new QVBoxLayout(mail);
  m_mailOnFailure = new QCheckBox("E-mail me when a run fails", mail);
  m_mailOnFailure->setObjectName("chkEmailOnFailure");
  m_mailOnFailure->setToolTip(
      "Send the confirmation e-mail of the Email tab only after a backup of this job "
      "that ended with errors.");
  mailLayout->addWidget(m_mailOnFailure);
  layout->addWidget(mail);
  layout->addStretch(1);
}

void TOptionsReportsTab::Load(const TCustomBackupJob& job) {
  m_flags[0]->setChecked(job.ReportListAllFiles);
  m_flags[1]->setChecked(job.ReportListFilesNotBackedUp);
  m_flags[2]->setChecked(job.ReportListErrors);
  m_flags[3]->setChecked(job.ReportShowSummary);
  // Checked only for moFailure; any other MailOn value shows an empty box.
  m_mailOnFailure->setChecked(job.MailOn == TMailOn::moFailure);
}

void TOptionsReportsTab::Save(TCustomBackupJob& job) const {
  job.ReportListAllFiles = m_flags[0]->isChecked();
  job.ReportListFilesNotBackedUp = m_flags[1]->isChecked();
  job.ReportListErrors = m_flags[2]->isChecked();
  job.ReportShowSummary = m_flags[3]->isChecked();
  // Unchecking turns only moFailure back to moSetting; other values stay, so an unchecked box the
  // user never touched keeps what the job had.
  if (m_mailOnFailure->isChecked())
    job.MailOn = TMailOn::moFailure;
  else if (job.MailOn == TMailOn::moFailure)
    job.MailOn = TMailOn::moSetting;
}

// ---- Exclude ----

TOptionsExcludeTab::TOptionsExcludeTab(QWidget* parent) : QWidget(parent) {
  QVBoxLayout* layout = NewTabLayout(this, "tsExclude");
  auto* group = new QGroupBox(" Do not back up what matches ", this);
  auto* groupLayout = new QVBoxLayout(group);
  auto* hint = new QLabel(
      "Patterns such as *.tmp, node_modules/, build/out/*.o, **/cache/ or ~/Downloads/. "
      "A name without a slash matches at any depth; a trailing slash takes folders only.",
      group);
  hint->setWordWrap(true);
  groupLayout->addWidget(hint);
  m_patterns = new QListWidget(group);
  m_patterns->setObjectName("lstExcludePatterns");
  // Several rows can be selected so that Remove drops them in one go.
  m_patterns->setSelectionMode(QAbstractItemView::ExtendedSelection);
  groupLayout->addWidget(m_patterns, 1);
  auto* row = new QHBoxLayout();
  m_pattern = new QLineEdit(group);
  m_pattern->setObjectName("edExcludePattern");
  m_pattern->setPlaceholderText("Pattern");
  m_add = new QPushButton("Add", group);
  m_add->setObjectName("cmdAddExclude");
  m_remove = new QPushButton("Remove", group);
  m_remove->setObjectName("cmdRemoveExclude");
  row->addWidget(m_pattern, 1);
  row->addWidget(m_add);
  row->addWidget(m_remove);
  groupLayout->addLayout(row);
  layout->addWidget(group, 1);

  auto* markers = new QGroupBox(" Folders that ask to be left out ", this);
  auto* markersLayout = new QVBoxLayout(markers);
  m_noBackup = new QCheckBox("Exclude folders that hold a file named .nobackup", markers);
  m_noBackup->setObjectName("chkExcludeNoBackupFile");
  m_cacheTags = new QCheckBox("Exclude cache folders tagged with CACHEDIR.TAG", markers);
  m_cacheTags->setObjectName("chkExcludeCacheTags");
  markersLayout->addWidget(m_noBackup);
  markersLayout->addWidget(m_cacheTags);
  layout->addWidget(markers);

  connect(m_add, &QPushButton::clicked, this, &TOptionsExcludeTab::AddPattern);
  // Enter in the line adds the pattern, the same as the Add button.
  connect(m_pattern, &QLineEdit::returnPressed, this, &TOptionsExcludeTab::AddPattern);
  connect(m_remove, &QPushButton::clicked, this, &TOptionsExcludeTab::RemovePatterns);
  // Edits and selection changes both refresh which buttons are usable.
  connect(m_pattern, &QLineEdit::textChanged, this, &TOptionsExcludeTab::UpdateButtons);
  connect(m_patterns, &QListWidget::itemSelectionChanged, this, &TOptionsExcludeTab::UpdateButtons);
  // Sets the starting state: an empty line and no selection leave both buttons disabled.
  UpdateButtons();
}

void TOptionsExcludeTab::AddPattern() {
  // Surrounding spaces are trimmed, so " *.tmp " and "*.tmp" count as the same pattern.
  const QString pattern = m_pattern->text().trimmed();
  if (pattern.isEmpty()) return;
  // The same pattern twice would change nothing.
  if (m_patterns->findItems(pattern, Qt::MatchExactly).isEmpty()) m_patterns->addItem(pattern);
  // The line is cleared even when the pattern was already listed.
  m_pattern->clear();
  UpdateButtons();
}

void TOptionsExcludeTab::RemovePatterns() {
  // Deleting an item takes it out of the list widget; selectedItems() returns a separate list,
  // which the loop walks while the items go.
  for (QListWidgetItem* item : m_patterns->selectedItems()) delete item;
  UpdateButtons();
}

void TOptionsExcludeTab::UpdateButtons() {
  // Add needs non-blank text after trimming, the same test AddPattern makes; Remove needs a
  // selection.
  m_add->setEnabled(!m_pattern->text().trimmed().isEmpty());
  m_remove->setEnabled(!m_patterns->selectedItems().isEmpty());
}

void TOptionsExcludeTab::Load(const TCustomBackupJob& job) {
  // Cleared first so that patterns of an earlier job do not remain.
  m_patterns->clear();
  for (const std::string& pattern : job.ExcludePatterns) m_patterns->addItem(QString::fromStdString(pattern));
  m_pattern->clear();
  m_noBackup->setChecked(job.ExcludeNoBackupFile);
  m_cacheTags->setChecked(job.ExcludeCacheTags);
  UpdateButtons();
}

void TOptionsExcludeTab::Save(TCustomBackupJob& job) const {
  // The job's patterns are replaced entirely by the list's rows, in the order shown.
  job.ExcludePatterns.clear();
  for (int i = 0; i < m_patterns->count(); ++i)
    job.ExcludePatterns.push_back(m_patterns->item(i)->text().toStdString());
  job.ExcludeNoBackupFile = m_noBackup->isChecked();
  job.ExcludeCacheTags = m_cacheTags->isChecked();
}

}  // namespace qb::ui
