/*
 * Edits a job's password protection and whether its media file is encrypted, and can rewrite an
 * existing media file encrypted on demand. Load remembers the job and shows a placeholder instead
 * of a stored password; Validate and then Save use the placeholder to decide whether the password
 * is kept or replaced. The rewrite first asks for the job's saved password. It then runs on a
 * worker thread while the GUI thread polls shared atomics every 50 ms to drive a progress dialog
 * that can stop it.
 */
#include "ui/options/EncryptionTab.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <thread>

#include "container/Compaction.h"
#include "engine/media/BackupMedia.h"
#include "model/BackupJob.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "ui/MediaPasswords.h"
#include "ui/MessageBoxes.h"
#include "ui/PasswordEdit.h"
#include "ui/PasswordPrompt.h"

namespace qb::ui {

namespace {

constexpr const char* kSaveFirst =
    "Save the options first: the media file is encrypted with the password of the job as saved, "
    "once the job encrypts its media file.";

// The outcome of a rewrite on the worker thread, for the GUI thread.
struct TReencryptRun {
  // The worker's progress callback writes done and total, and the GUI poll reads them; stop goes
  // the other way.
  std::atomic<int64_t> done{0};
  std::atomic<int64_t> total{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  // The worker alone writes files and error, and they are read only after it has been joined.
  int64_t files = 0;
  std::string error;  // empty on success
};

// Writes `mediaFile` anew encrypted with `password` (wiped here) on a worker
// thread while a progress dialog shows how far it got and can stop it; the
// outcome is left in `run`. The GUI thread keeps handling events meanwhile.
void ReencryptWithProgress(const TCustomBackupJob& job, std::string& password, QWidget* parent, TReencryptRun& run) {
  TBackupMedia media(job.Manager, job.MediaFileName);
  // The job's salt: runs on the new file then need no second derivation.
  media.UseJobPassword(password, true, job.PasswordText);
  // The password is wiped once the media object has it, before the rewrite starts.
  WipeSecret(password);
  QProgressDialog progress("Encrypting the media file...", "Cancel", 0, 1000, parent);
  progress.setObjectName("dlgReencryptProgress");
  progress.setWindowTitle("Encrypt the media file");
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  // Reaching the maximum neither closes nor resets the dialog; it stays until the worker is done
  // and close is called below.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setValue(0);
  std::thread worker([&] {
    const int owner = 0;
    try {
      run.files = media.Reencrypt(&owner, [&](int64_t done, int64_t total) {
        run.done = done;
        run.total = total;
        // Returning false asks the rewrite to stop, which happens once Cancel was pressed and the
        // poll set stop.
        return !run.stop.load();
      });
    } catch (const ERewriteStopped& e) {
      run.error = std::string("The media file was not encrypted: ") + e.what() + ".";
    } catch (const std::exception& e) {
      run.error = e.what();
    }
    // Set last, after files or error, so the poll never sees a finished run without its outcome.
    run.finished = true;
  });
  QEventLoop wait;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (progress.wasCanceled()) run.stop = true;
    const int64_t total = run.total;
    // Example: 300 of 1200 units done gives 300 * 1000 / 1200 = 250 on the bar. No value is set
    // until the worker reports a total.
    if (total > 0) progress.setValue(static_cast<int>(run.done * 1000 / total));
    if (run.finished) wait.quit();
  });
  poll.start();
  // When the worker is already done the loop is skipped; otherwise a later tick of the poll quits
  // it.
  if (!run.finished) wait.exec();
  // Joined before returning because the worker holds references to media and run, which are locals
  // of this function.
  worker.join();
  progress.close();
}

}  // namespace

TOptionsEncryptionTab::TOptionsEncryptionTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsEncryption");
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(" Encryption ", this);
  auto* grid = new QGridLayout(group);
  m_protect = new QCheckBox("Protect this backup with a Password", group);
  m_protect->setObjectName("chkPassword");
  grid->addWidget(m_protect, 0, 0, 1, 2);
  auto addEdit = [&](int row, const char* caption, const char* name) {
    auto* label = new QLabel(caption, group);
    auto* edit = new QLineEdit(group);
    edit->setObjectName(name);
    MaskWithHash(edit);
    // The tab watches focus on both edits so that eventFilter can clear the placeholder.
    edit->installEventFilter(this);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
  };
  m_password = addEdit(1, "Password:", "edPassword");
  m_confirm = addEdit(2, "Confirm Password:", "edConfirmPassword");
  auto* note =
      new QLabel("Password protection is provided by the Rijndael encryption algorithm (AES), 256 bit key.", group);
  note->setWordWrap(true);
  grid->addWidget(note, 3, 0, 1, 2);
  m_encrypt = new QCheckBox("Encrypt the media file with this job's password", group);
  m_encrypt->setObjectName("chkEncryptMedia");
  grid->addWidget(m_encrypt, 4, 0, 1, 2);
  m_encryptNote = new QLabel(
      "The sessions already in the media file stay readable without the password until it is "
      "encrypted anew.",
      group);
  m_encryptNote->setObjectName("lblEncryptNote");
  m_encryptNote->setWordWrap(true);
  grid->addWidget(m_encryptNote, 5, 0, 1, 2);
  m_reencrypt = new QPushButton("Encrypt the media file now", group);
  m_reencrypt->setObjectName("cmdReencrypt");
  grid->addWidget(m_reencrypt, 6, 0, 1, 2, Qt::AlignLeft);
  layout->addWidget(group);
  layout->addStretch(1);

  connect(m_protect, &QCheckBox::toggled, this, &TOptionsEncryptionTab::UpdateEncryptControls);
  connect(m_encrypt, &QCheckBox::toggled, this, &TOptionsEncryptionTab::UpdateEncryptControls);
  connect(m_reencrypt, &QPushButton::clicked, this, &TOptionsEncryptionTab::cmdReencryptClick);
  UpdateEncryptControls();
}

TOptionsEncryptionTab::~TOptionsEncryptionTab() = default;

bool TOptionsEncryptionTab::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn && (watched == m_password || watched == m_confirm)) {
    auto* edit = static_cast<QLineEdit*>(watched);
    // Entering an edit that shows the placeholder empties it, so the user types a new password
    // instead of adding to it.
    if (edit->text() == Placeholder()) edit->clear();
  }
  return QWidget::eventFilter(watched, event);
}

void TOptionsEncryptionTab::Load(TCustomBackupJob& job) {
  // The job stays referenced after Load; the encrypt controls and the rewrite button read it.
  m_job = &job;
  m_protect->setChecked(job.Password);
  // A stored password is never shown: both edits get the placeholder instead.
  const QString shown = job.Password ? Placeholder() : QString();
  m_password->setText(shown);
  m_confirm->setText(shown);
  m_encrypt->setChecked(job.Password && job.EncryptMedia);
  UpdateEncryptControls();
}

void TOptionsEncryptionTab::UpdateEncryptControls() {
  m_encrypt->setEnabled(m_protect->isChecked());
  bool plainMedia = false;
  if (m_job && m_protect->isChecked() && m_encrypt->isChecked()) {
    std::error_code ec;
    // The note and button appear only for a media file that exists and does not yet need the job's
    // password. The error_code form makes a failed check count as no file.
    plainMedia = std::filesystem::is_regular_file(m_job->MediaFileName, ec) &&
                 !TMediaPasswords::NeedsJobPassword(m_job->MediaFileName);
  }
  m_encryptNote->setVisible(plainMedia);
  m_reencrypt->setVisible(plainMedia);
}

bool TOptionsEncryptionTab::Validate(const TCustomBackupJob& job) const {
  if (!m_protect->isChecked()) return true;
  const QString password = m_password->text();
  const QString confirm = m_confirm->text();
  // Both placeholders mean the stored password is kept, which requires one to exist.
  const bool bothPlaceholder = password == Placeholder() && confirm == Placeholder();
  if (bothPlaceholder && job.PasswordText.empty()) {
    ShowErrorBox(msg::EnterPassword);
    return false;
  }
  if (password.isEmpty() && confirm.isEmpty()) {
    ShowErrorBox(msg::EnterPassword);
    return false;
  }
  // The check text of a job that encrypts its media is another kind: made anew
  // from the typed password.
  const bool encryptChanged = m_encrypt->isChecked() != (job.Password && job.EncryptMedia);
  // Switching media encryption on or off needs the password typed anew in both edits.
  if (encryptChanged && (password == Placeholder() || confirm == Placeholder())) {
    ShowErrorBox(kRetypeForEncryption);
    return false;
  }
  if (bothPlaceholder) return true;
  if (password != confirm) {
    ShowErrorBox(msg::PasswordMismatch);
    return false;
  }
  return true;
}

void TOptionsEncryptionTab::Save(TCustomBackupJob& job) const {
  job.Password = m_protect->isChecked();
  // Turning protection off clears EncryptMedia but keeps the stored password text.
  if (!job.Password) {
    job.EncryptMedia = false;
    return;
  }
  // With a placeholder left in either edit, the stored password and EncryptMedia stay unchanged;
  // Validate has already refused the case where encryption changed.
  if (m_password->text() == Placeholder() || m_confirm->text() == Placeholder()) return;
  std::string typed = m_password->text().toStdString();
  job.EncryptMedia = m_encrypt->isChecked();
  job.PasswordText = JobPasswordText(typed, job.EncryptMedia);
  WipeSecret(typed);
}

bool TOptionsEncryptionTab::AskJobPassword(std::string& password) {
  if (!m_prompt) m_prompt = new TfPasswordPrompt(this);
  // Asks again after each wrong password until one matches or the prompt is cancelled; on either
  // failure the buffer is wiped.
  while (m_prompt->Ask(m_job->MediaFileName, password)) {
    if (JobPasswordMatches(m_job->PasswordText, password)) return true;
    WipeSecret(password);
    ShowErrorBox(msg::InvalidPassword);
  }
  WipeSecret(password);
  return false;
}

void TOptionsEncryptionTab::cmdReencryptClick() {
  if (!m_job) return;
  // The check uses the job as saved, not the check boxes on the tab.
  if (!m_job->Password || !m_job->EncryptMedia) {
    ShowErrorBox(kSaveFirst);
    return;
  }
  std::string password;
  if (!AskJobPassword(password)) return;
  TReencryptRun run;
  ReencryptWithProgress(*m_job, password, this, run);
  if (run.error.empty())
    ShowInfoBox("The media file " + m_job->MediaFileName + " is now encrypted with the job's password (" +
                std::to_string(run.files) + " files).");
  else
    ShowErrorBox(run.error);
  // Checks the media file again so the note and button reflect its state after the rewrite.
  UpdateEncryptControls();
}

}  // namespace qb::ui
