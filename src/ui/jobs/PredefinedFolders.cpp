/*
 * Lists the manager's plug-ins as checkable rows, each with an icon, name and description, and
 * mirrors the checks into the job's plug-in set. Fill rebuilds the rows and then reapplies the
 * current job's checks. SetJob sets each row's check from HasPlugin while m_loading is on. Every
 * later change to a check rebuilds the job's plug-ins from all checked rows. Without a job, the
 * list and both buttons are disabled.
 */
#include "ui/jobs/PredefinedFolders.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/BackupJob.h"
#include "model/BackupManager.h"

namespace qb::ui {

namespace {

// Column 0 keeps the plug-in pointer under this role, apart from the display and check roles.
constexpr int kPluginRole = Qt::UserRole + 1;

QIcon IconOf(const TPluginBitmap& bitmap) {
  const QImage image(bitmap.Rgba.data(), TPluginBitmap::kWidth, TPluginBitmap::kHeight, QImage::Format_RGBA8888);
  // The image only borrows the pixels: copy them before the bitmap goes.
  return QIcon(QPixmap::fromImage(image.copy()));
}

}  // namespace

TfraPredefinedFolders::TfraPredefinedFolders(QWidget* parent) : QWidget(parent) {
  setObjectName("fraPredefinedFolders");
  auto* label = new QLabel("Backup Predefined Folders:", this);
  m_list = new QTreeWidget(this);
  m_list->setObjectName("lvPredefinedFolders");
  m_list->setColumnCount(2);
  m_list->setHeaderLabels({"Folder", "Description"});
  m_list->setRootIsDecorated(false);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->header()->setStretchLastSection(false);
  m_list->setColumnWidth(0, fontMetrics().averageCharWidth() * 24);
  m_checkAll = new QPushButton("Check All", this);
  m_checkAll->setObjectName("cmdCheckAll");
  m_uncheckAll = new QPushButton("Uncheck All", this);
  m_uncheckAll->setObjectName("cmdUncheckAll");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_checkAll);
  buttons->addWidget(m_uncheckAll);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);

  connect(m_list, &QTreeWidget::itemChanged, this, &TfraPredefinedFolders::ItemChanged);
  connect(m_checkAll, &QPushButton::clicked, this, [this] { SetAll(true); });
  connect(m_uncheckAll, &QPushButton::clicked, this, [this] { SetAll(false); });
  SetJob(nullptr);
}

void TfraPredefinedFolders::Fill(TBackupManager* manager) {
  m_manager = manager;
  m_loading = true;
  m_list->clear();
  if (manager) {
    for (TCustomPlugin* plugin : manager->Plugins) {
      try {
        if (!plugin) continue;
        // A plug-in whose bitmap or texts throw is left out; IconOf runs before the item is
        // created.
        const QIcon icon = IconOf(plugin->GetBitmap());
        auto* item = new QTreeWidgetItem;
        item->setData(0, kPluginRole, QVariant::fromValue(static_cast<void*>(plugin)));
        item->setIcon(0, icon);
        item->setText(0, QString::fromStdString(plugin->Name));
        item->setText(1, QString::fromStdString(plugin->Description));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // This is set while m_loading is on, so ItemChanged leaves the job alone during the fill.
        item->setCheckState(0, Qt::Unchecked);
        m_list->addTopLevelItem(item);
      } catch (const std::exception&) {
        // Left out of the list, without a message.
      }
    }
  }
  m_loading = false;
  // Reapplies the stored job's plug-ins to the new rows; with no job it only updates the enabled
  // state.
  SetJob(m_job);
}

TCustomPlugin* TfraPredefinedFolders::PluginOf(const QTreeWidgetItem* item) const {
  return item ? static_cast<TCustomPlugin*>(item->data(0, kPluginRole).value<void*>()) : nullptr;
}

void TfraPredefinedFolders::SetJob(TCustomBackupJob* job) {
  m_job = job;
  m_list->setEnabled(job != nullptr);
  m_checkAll->setEnabled(job != nullptr);
  m_uncheckAll->setEnabled(job != nullptr);
  // Without a job, the rows keep their current checks and are only disabled.
  if (!job) return;
  m_loading = true;
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    // A row whose plug-in is in the job is checked, and every other row is unchecked.
    item->setCheckState(0, job->HasPlugin(PluginOf(item)) ? Qt::Checked : Qt::Unchecked);
  }
  m_loading = false;
}

void TfraPredefinedFolders::ItemChanged() {
  if (!m_job || m_loading) return;
  // The set is rebuilt from all rows rather than from the one change, so the job matches the
  // visible checks.
  m_job->ClearPlugins();
  for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = m_list->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked)
      if (TCustomPlugin* plugin = PluginOf(item)) m_job->AddPlugin(plugin);
  }
}

void TfraPredefinedFolders::SetAll(bool checked) {
  // Each setCheckState that changes a row fires itemChanged, so the job is rebuilt once per
  // changed row: Check All over three unchecked rows rebuilds it three times.
  for (int i = 0; i < m_list->topLevelItemCount(); ++i)
    m_list->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void TfraPredefinedFolders::SizeColumns() {
  // The description column gets the width left after the folder column and a fixed margin, never
  // below zero.
  m_list->setColumnWidth(1, std::max(0, m_list->width() - m_list->columnWidth(0) - 20));
}

void TfraPredefinedFolders::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Runs after the base handler, so the column widths follow every resize.
  SizeColumns();
}

}  // namespace qb::ui
