/*
 * Main window: a toolbar of page buttons on the left, a work space holding five pages of which at
 * most one is shown, and a bottom bar with a link to the readme. It owns the backup manager and
 * publishes it to the data module for the pages and dialogs. Startup loads the settings, places
 * the window, builds the tray icon and pages, may run the startup job, and starts the one-second
 * scheduler tick. Page switches go through ShowWorkSpace, which can be refused when Options has
 * unsaved changes; closing switches to no page, ends the runs and saves, and stays open when
 * saving fails.
 */
#include "ui/BackupMain.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

#include "model/Messages.h"
#include "platform/Platform.h"
#include "ui/DataModule.h"
#include "ui/Icons.h"
#include "ui/MessageBoxes.h"
#include "ui/pages/AboutPage.h"
#include "ui/pages/BackupPage.h"
#include "ui/pages/OptionsPage.h"
#include "ui/pages/QuickStartPage.h"
#include "ui/pages/RestorePage.h"
#include "ui/jobs/NewJobWizard.h"
#include "ui/restore/LoadBackup.h"
#include "ui/restore/OffsiteFetch.h"
#include "ui/restore/RestoreWizard.h"

namespace qb::ui {

namespace {

// On each tick the manager's SchedulerTimer is called; an exception becomes an error box, and the
// timer keeps running.
constexpr int kSchedulerTickMs = 1000;

struct ToolButtonInfo {
  const char* name;
  const char* caption;
  TToolIcon icon;
};

// BuildToolBar refers to these by position: 0 to 3 are page buttons, 4 is Scheduler and 5 is
// About, so the order must not change.
const ToolButtonInfo kToolButtons[] = {
    {"leftquickButton", "Quick Start", TToolIcon::QuickStart},   {"leftBackupButton", "Backup", TToolIcon::Backup},
    {"leftRestoreButton", "Restore", TToolIcon::Restore},        {"leftOptionsButton", "Options", TToolIcon::Options},
    {"leftScheduelerButton", "Scheduler", TToolIcon::Scheduler}, {"leftAboutButton", "About", TToolIcon::About},
};

// The window's size and place, kept beside config.dat.
QString WindowSettingsFile(const TBackupManager& manager) {
  // The geometry file sits in the same folder as config.dat, so a different data folder also keeps
  // its own window place.
  return QString::fromStdString((manager.ConfigFileName.parent_path() / "window.ini").string());
}

constexpr char kGeometryKey[] = "MainWindow/Geometry";

// readme.txt beside the program, else in the installed data folder.
std::filesystem::path ReadmeFile() {
  // An error while checking counts as absent. The fallback path is returned without checking
  // whether it exists.
  const std::filesystem::path dir = platform::ProgramDir();
  std::filesystem::path beside = dir / "readme.txt";
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  return dir / ".." / "share" / "quillbay" / "readme.txt";
}

}  // namespace

// The manager is created and set on the data module before any page exists; the pages are given it
// later, in CreatePages.
TfBackupMain::TfBackupMain(TdmMain& dm, TManagerOptions options) : QMainWindow(nullptr), m_dm(dm) {
  setObjectName("fBackupMain");
  setWindowTitle(QString::fromUtf8(msg::AppTitle));
  setWindowIcon(AppIcon());
  m_manager = std::make_unique<TBackupManager>(std::move(options));
  m_dm.Manager = m_manager.get();

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addWidget(BuildToolBar());
  m_workSpace = new QWidget(central);
  m_workSpace->setObjectName("pnlWorkSpace");
  auto* workLayout = new QVBoxLayout(m_workSpace);
  workLayout->setContentsMargins(14, 10, 14, 10);
  row->addWidget(m_workSpace, 1);
  outer->addLayout(row, 1);
  outer->addWidget(BuildBottomBar());
  setCentralWidget(central);

  // Created stopped; Startup starts it, so the scheduler does not tick before the settings are
  // loaded.
  m_schedulerTimer = new QTimer(this);
  m_schedulerTimer->setInterval(kSchedulerTickMs);
  connect(m_schedulerTimer, &QTimer::timeout, this, [this] {
    try {
      m_manager->SchedulerTimer();
    } catch (const std::exception& e) {
      ShowErrorBox(e.what());
    }
  });
}

TfBackupMain::~TfBackupMain() {
  // Clears the pointer only if it is still this window's manager, so one set by someone else is
  // left alone.
  if (m_dm.Manager == m_manager.get()) m_dm.Manager = nullptr;
}

QWidget* TfBackupMain::BuildToolBar() {
  auto* bar = new QFrame(this);
  bar->setObjectName("pnlLeft");
  bar->setFrameShape(QFrame::StyledPanel);
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  // Makes the toolbar's background slightly darker than the window's.
  palette.setColor(QPalette::Window, palette.color(QPalette::Window).darker(108));
  bar->setPalette(palette);

  auto* layout = new QVBoxLayout(bar);
  layout->setContentsMargins(6, 8, 6, 8);
  layout->setSpacing(4);
  m_toolButtons = new QButtonGroup(this);
  m_toolButtons->setExclusive(true);
  QList<QToolButton*> buttons;
  for (const ToolButtonInfo& info : kToolButtons) {
    auto* button = new QToolButton(bar);
    button->setObjectName(info.name);
    button->setText(info.caption);
    button->setIcon(ToolIcon(info.icon));
    button->setIconSize(QSize(40, 40));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    layout->addWidget(button);
    buttons << button;
  }
  layout->addStretch(1);
  // Every button gets the widest button's hint plus 12, so the column has a single width.
  int width = 0;
  for (QToolButton* b : buttons) width = std::max(width, b->sizeHint().width());
  for (QToolButton* b : buttons) b->setMinimumWidth(width + 12);

  // The page buttons show which page is up; Scheduler leads to the Options page.
  const TWorkSpacePage pages[] = {TWorkSpacePage::wpQuickStart, TWorkSpacePage::wpBackup, TWorkSpacePage::wpRestore,
                                  TWorkSpacePage::wpOptions};
  // The group ids are the page values, which lets ShowWorkSpace and ToolBarClick find a page's
  // button by its page.
  for (int i = 0; i < 4; ++i) {
    buttons[i]->setCheckable(true);
    m_toolButtons->addButton(buttons[i], static_cast<int>(pages[i]));
    const TWorkSpacePage page = pages[i];
    connect(buttons[i], &QToolButton::clicked, this, [this, page] { ToolBarClick(page); });
  }
  // About is checkable and in the group, but it is clicked through leftAboutButtonClick, which
  // also loads the readme.
  buttons[5]->setCheckable(true);
  m_toolButtons->addButton(buttons[5], static_cast<int>(TWorkSpacePage::wpAbout));
  // Scheduler is not in the group and is not checkable; it opens the Options page, whose button
  // then shows as checked.
  connect(buttons[4], &QToolButton::clicked, this, &TfBackupMain::miScheduleClick);
  connect(buttons[5], &QToolButton::clicked, this, &TfBackupMain::leftAboutButtonClick);
  return bar;
}

QWidget* TfBackupMain::BuildBottomBar() {
  auto* bar = new QFrame(this);
  bar->setObjectName("pnlBottom");
  bar->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(10, 4, 10, 4);
  auto* title = new QLabel(QString::fromUtf8(msg::AppTitle), bar);
  title->setEnabled(false);
  auto* readme = new QLabel("<a href=\"readme\">Read me</a>", bar);
  readme->setObjectName("lnkReadme");
  readme->setCursor(Qt::PointingHandCursor);
  readme->setToolTip("Open readme.txt");
  // The path is normalised first to remove the ".." of the installed fallback.
  connect(readme, &QLabel::linkActivated, this, [] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(ReadmeFile().lexically_normal().string())));
  });
  layout->addWidget(title);
  layout->addStretch(1);
  layout->addWidget(readme);
  return bar;
}

// Exit closes the window, which goes through closeEvent like any other close; a double-click opens
// the window.
void TfBackupMain::CreateTrayIcon() {
  m_tray = new QSystemTrayIcon(AppIcon(), this);
  m_tray->setObjectName("CoolTrayIcon1");
  m_tray->setToolTip(QString::fromUtf8(msg::AppTitle));
  auto* menu = new QMenu(this);
  menu->setObjectName("pmTray");
  QAction* open = menu->addAction("Open Quillbay");
  open->setObjectName("miOpenQuillbay");
  menu->addSeparator();
  QAction* exit = menu->addAction("Exit");
  exit->setObjectName("miTrayExit");
  connect(open, &QAction::triggered, this, &TfBackupMain::miOpenClick);
  connect(exit, &QAction::triggered, this, &QWidget::close);
  m_tray->setContextMenu(menu);
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) miOpenClick();
  });
  m_tray->show();
}

void TfBackupMain::CreatePages() {
  auto* layout = static_cast<QVBoxLayout*>(m_workSpace->layout());
  m_fraQuickStart = new TfraQuickStart(m_workSpace);
  m_fraBackup = new TfraBackup(m_workSpace);
  m_fraRestore = new TfraRestore(m_workSpace);
  m_fraOptions = new TfraOptions(m_workSpace);
  m_fraAbout = new TfraAbout(m_workSpace);
  // Every page starts hidden and gets stretch 1, so whichever page ShowWorkSpace shows fills the
  // work space.
  for (TfraWorkSpacePage* page :
       {static_cast<TfraWorkSpacePage*>(m_fraQuickStart), static_cast<TfraWorkSpacePage*>(m_fraBackup),
        static_cast<TfraWorkSpacePage*>(m_fraRestore), static_cast<TfraWorkSpacePage*>(m_fraOptions),
        static_cast<TfraWorkSpacePage*>(m_fraAbout)}) {
    page->hide();
    layout->addWidget(page, 1);
  }
  connect(m_fraQuickStart, &TfraQuickStart::BackupWizardClicked, this, &TfBackupMain::miNewJobWizardClick);
  connect(m_fraQuickStart, &TfraQuickStart::RestoreWizardClicked, this, &TfBackupMain::miRestoreWizardClick);
  connect(m_fraBackup, &TfraBackup::OptionsRequested, this, [this] { ToolBarClick(TWorkSpacePage::wpOptions); });
  connect(m_fraRestore, &TfraRestore::LoadBackupRequested, this, &TfBackupMain::miLoadBackupClick);
  connect(m_fraRestore, &TfraRestore::FetchOffsiteRequested, this, &TfBackupMain::miFetchOffsiteClick);
  // The manager and data module are set before Initialise and Refresh, which use them.
  m_fraBackup->SetManager(m_manager.get());
  m_fraBackup->SetDataModule(&m_dm);
  m_fraBackup->Initialise();
  m_fraRestore->SetManager(m_manager.get());
  m_fraRestore->SetDataModule(&m_dm);
  m_fraRestore->Refresh();
  m_fraOptions->SetManager(m_manager.get());
  m_fraAbout->SetManager(m_manager.get());
}

QSize TfBackupMain::DefaultSize() const {
  // Room for the file lists' names, sizes, types and dates side by side.
  const QFontMetrics metrics = fontMetrics();
  // Example: an average character width of 7 and a line height of 16 give 1050 by 704. On a screen
  // with 1280 by 720 available this is bounded to 1152 by 648, and then grown to at least the
  // minimum size hint.
  QSize size(metrics.averageCharWidth() * 150, metrics.height() * 44);
  if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    const QSize room = s->availableGeometry().size();
    size = size.boundedTo(QSize(room.width() * 9 / 10, room.height() * 9 / 10));
  }
  return size.expandedTo(minimumSizeHint());
}

void TfBackupMain::PlaceWindow() {
  QSettings settings(WindowSettingsFile(*m_manager), QSettings::IniFormat);
  // restoreGeometry fails when nothing has been saved yet (an empty value); the window then gets
  // the default size, centred on its screen.
  if (restoreGeometry(settings.value(kGeometryKey).toByteArray())) return;
  resize(DefaultSize());
  if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfBackupMain::SaveWindowPlace() {
  QSettings settings(WindowSettingsFile(*m_manager), QSettings::IniFormat);
  // Written to disk at once instead of waiting for the settings object's destruction.
  settings.setValue(kGeometryKey, saveGeometry());
  settings.sync();
}

// The steps run in order. A failed load still lets the window build and the scheduler start, but
// it skips the startup job.
void TfBackupMain::Startup() {
  bool loaded = true;
  try {
    m_manager->Load();
  } catch (const std::exception& e) {
    // The program goes on with what was read; the unreadable file is kept aside by
    // the manager's next Save, so nothing of it is lost.
    loaded = false;
    ShowErrorBox(e.what());
  }
  // The info box about missing secrets appears even after a failed load, listing what the manager
  // reports.
  if (const std::string missing = m_manager->MissingSecretsText(); !missing.empty()) ShowInfoBox(missing);
  PlaceWindow();
  try {
    CreateTrayIcon();
    // The flag tells AppShell not to show the window, and it controls whether the window place is
    // saved on close.
    if (m_manager->ParamExists("/startup")) {
      m_startedHidden = true;
      setVisible(false);
    }
    CreatePages();
    ShowWorkSpace(TWorkSpacePage::wpQuickStart);
    // After a failed load the settings are incomplete: no automatic backup.
    if (loaded) m_manager->RunStartupJob();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  // Started even when building the tray or the pages failed above.
  m_schedulerTimer->start();
}

// Returns null for wpNone and for every page before CreatePages has run.
TfraWorkSpacePage* TfBackupMain::PageWidget(TWorkSpacePage page) const {
  switch (page) {
    case TWorkSpacePage::wpQuickStart: return m_fraQuickStart;
    case TWorkSpacePage::wpBackup: return m_fraBackup;
    case TWorkSpacePage::wpRestore: return m_fraRestore;
    case TWorkSpacePage::wpOptions: return m_fraOptions;
    case TWorkSpacePage::wpAbout: return m_fraAbout;
    case TWorkSpacePage::wpNone: break;
  }
  return nullptr;
}

// Yes saves the options, but stays on the page when they do not validate; No leaves without
// saving; Cancel or closing the box stays.
bool TfBackupMain::LeaveOptions() {
  switch (AskYesNoCancel(msg::SaveOptionChanges)) {
    case QMessageBox::Yes:
      if (!m_fraOptions->Validate()) return false;
      m_fraOptions->SaveOptions();
      return true;
    case QMessageBox::No: return true;
    default: return false;
  }
}

void TfBackupMain::ShowWorkSpace(TWorkSpacePage page) {
  if (page == m_currentPage) return;
  // The question is asked only when the Options page exists, and a refusal returns without
  // changing anything.
  if (m_currentPage == TWorkSpacePage::wpOptions && m_fraOptions && !LeaveOptions()) return;
  TfraWorkSpacePage* target = PageWidget(page);
  // Fails when CreatePages did not run, for example when Startup stopped at an earlier exception.
  if (page != TWorkSpacePage::wpNone && !target)
    throw std::runtime_error("The page cannot be shown: the main window did not start fully.");
  try {
    for (auto p : {TWorkSpacePage::wpQuickStart, TWorkSpacePage::wpBackup, TWorkSpacePage::wpRestore,
                   TWorkSpacePage::wpOptions, TWorkSpacePage::wpAbout})
      if (TfraWorkSpacePage* w = PageWidget(p)) w->hide();
    // Restore and Options reload their content every time they are shown, and Options always opens
    // on its first tab.
    switch (page) {
      case TWorkSpacePage::wpRestore:
        m_fraRestore->show();
        m_fraRestore->Refresh();
        break;
      case TWorkSpacePage::wpOptions:
        m_fraOptions->SelectFirstTab();
        m_fraOptions->show();
        m_fraOptions->LoadOptions();
        break;
      case TWorkSpacePage::wpNone: break;
      default: target->show(); break;
    }
  } catch (const std::exception& e) {
    // The previous page is shown again and the error is passed on as a std::runtime_error;
    // m_currentPage keeps the old page.
    if (TfraWorkSpacePage* w = PageWidget(m_currentPage)) w->show();
    throw std::runtime_error(e.what());
  }
  m_currentPage = page;
  // wpNone has no button. An exclusive group refuses to uncheck its checked button, so exclusivity
  // is switched off for a moment to clear it.
  if (QAbstractButton* b = m_toolButtons->button(static_cast<int>(page))) {
    b->setChecked(true);
  } else if (QAbstractButton* checked = m_toolButtons->checkedButton()) {
    m_toolButtons->setExclusive(false);
    checked->setChecked(false);
    m_toolButtons->setExclusive(true);
  }
}

// A click toggles a checkable button before this handler runs, so after a refused or failed switch
// the current page's button is checked again.
void TfBackupMain::ToolBarClick(TWorkSpacePage page) {
  try {
    ShowWorkSpace(page);
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  // A refused switch leaves the button of the page that stayed.
  if (QAbstractButton* b = m_toolButtons->button(static_cast<int>(m_currentPage))) b->setChecked(true);
}

void TfBackupMain::leftAboutButtonClick() {
  ToolBarClick(TWorkSpacePage::wpAbout);
  // The readme is loaded only when the switch to About succeeded.
  if (m_currentPage == TWorkSpacePage::wpAbout && m_fraAbout) m_fraAbout->LoadReadme(ReadmeFile());
}

void TfBackupMain::miScheduleClick() {
  // The Scheduler tab edits the active job's schedule, so without a selected job only a notice is
  // shown.
  if (!m_manager->ActiveJob) {
    ShowInfoBox(msg::NoJobSelectedSelect);
    return;
  }
  ToolBarClick(TWorkSpacePage::wpOptions);
  if (m_currentPage == TWorkSpacePage::wpOptions) m_fraOptions->SelectSchedulerTab();
}

// After the wizard, the job list is refilled, the Backup page is shown and a backup of the new job
// is started at once.
void TfBackupMain::miNewJobWizardClick() {
  // The wizard has added the job and made it the active one.
  if (!RunNewJobWizard(m_dm, this)) return;
  m_fraBackup->FillJobs();
  ToolBarClick(TWorkSpacePage::wpBackup);
  m_fraBackup->cmdStartBackupClick();
}

void TfBackupMain::miRestoreWizardClick() {
  // The wizard is given the load-backup action as a callback, so loading from it behaves like the
  // Restore page's button.
  RunRestoreWizard(m_dm, this, [this] { miLoadBackupClick(); });
}

void TfBackupMain::miLoadBackupClick() {
  if (!LoadBackupFromMedia(m_dm)) return;
  m_fraBackup->FillJobs();
  // Refreshed here only when the Restore page is visible, because ShowWorkSpace refreshes it
  // whenever it is shown.
  if (m_currentPage == TWorkSpacePage::wpRestore) m_fraRestore->Refresh();
}

void TfBackupMain::miFetchOffsiteClick() {
  if (!LoadBackupFromOffsiteCopy(m_dm)) return;
  m_fraBackup->FillJobs();
  if (m_currentPage == TWorkSpacePage::wpRestore) m_fraRestore->Refresh();
}

void TfBackupMain::miOpenClick() {
  // A minimised window is restored first; raise and activate bring it in front of other windows.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TfBackupMain::MinimizeToTray() {
  // Without a system tray, hiding would leave no way back to the window, so it is only minimised.
  if (QSystemTrayIcon::isSystemTrayAvailable())
    hide();
  else if (isVisible())
    showMinimized();
}

void TfBackupMain::closeEvent(QCloseEvent* event) {
  // Ending the runs processes events: a second request meanwhile is the same one.
  if (m_closing) {
    event->ignore();
    return;
  }
  const TWorkSpacePage before = m_currentPage;
  try {
    // Switching to no page may ask about the Options changes. If the switch is refused or fails,
    // the window stays open.
    ShowWorkSpace(TWorkSpacePage::wpNone);
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  if (m_currentPage != TWorkSpacePage::wpNone) {
    event->ignore();
    return;
  }
  m_closing = true;
  // The guard clears the flag on every return path, including when the save fails.
  const auto closing = qScopeGuard([this] { m_closing = false; });
  if (EndRuns) EndRuns();
  try {
    m_manager->Save();
  } catch (const std::exception& e) {
    // Closing now would lose every change of this run: stay open and say why.
    ShowErrorBox(e.what());
    try {
      // Returns to the page shown before closing began, or to Quick Start if there was none, so
      // the window is not left empty.
      ShowWorkSpace(before == TWorkSpacePage::wpNone ? TWorkSpacePage::wpQuickStart : before);
    } catch (const std::exception&) {
    }
    event->ignore();
    return;
  }
  m_schedulerTimer->stop();
  if (m_tray) m_tray->hide();
  // A window started with "/startup" that is hidden at close keeps the place stored earlier.
  if (!m_startedHidden || isVisible()) SaveWindowPlace();
  event->accept();
  // Emitted only after a successful save; AppShell forwards it as Finished.
  emit Closed();
}

void TfBackupMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable())
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) hide();
    });
}

}  // namespace qb::ui
