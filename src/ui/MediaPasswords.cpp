/*
 * Decides whether a media file needs its job password and finds one that opens it. The kept
 * password comes first, then repeated prompts checked by deriving the container password.
 * Passwords are kept in a map keyed by the normalised absolute path. Every temporary copy is wiped
 * with WipeSecret on each path out, including exceptions. Forget and the destructor wipe the kept
 * ones.
 */
#include "ui/MediaPasswords.h"

#include <QApplication>
#include <QCursor>
#include <filesystem>
#include <optional>

#include "container/SingleFileSystem.h"
#include "model/MediaKey.h"
#include "model/Messages.h"
#include "ui/MessageBoxes.h"
#include "ui/PasswordPrompt.h"

namespace qb::ui {

namespace {

// One key per file however its name was typed.
std::string KeyOf(const std::string& mediaFile) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(mediaFile, ec);
  // For example, with "/data" as the current folder, "x/../m.qbk" and "m.qbk" both become
  // "/data/m.qbk". If the absolute path cannot be formed, the name as given is the key.
  return ec ? mediaFile : absolute.lexically_normal().string();
}

std::optional<TMediaKdf> KdfOf(const std::string& mediaFile) {
  try {
    // Any failure to read the file or parse its question counts as no job password, so Ask then
    // returns true with an empty password.
    return ParseKdfQuestion(TSingleFileSystem::QuestionOf(mediaFile));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// True when `password` derives the container password of `mediaFile`. Takes as
// long as one derivation (a fraction of a second).
bool Opens(const std::string& mediaFile, const TMediaKdf& kdf, const std::string& password) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The destructor puts the cursor back on both returns and when an exception leaves the function.
  struct RestoreCursor {
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restoreCursor;
  std::string derived;
  try {
    derived = DeriveMediaPassword(password, kdf);
    const bool opens = TSingleFileSystem::CheckPassword(mediaFile, derived);
    // The derived password is wiped before returning, whether the check succeeded or threw.
    WipeSecret(derived);
    return opens;
  } catch (const std::exception&) {
    WipeSecret(derived);
    return false;
  }
}

}  // namespace

TMediaPasswords::TMediaPasswords(TfPasswordPrompt& prompt) : m_prompt(prompt) {}

TMediaPasswords::~TMediaPasswords() {
  for (auto& [file, password] : m_passwords) WipeSecret(password);
}

bool TMediaPasswords::NeedsJobPassword(const std::string& mediaFile) { return KdfOf(mediaFile).has_value(); }

bool TMediaPasswords::Ask(const std::string& mediaFile, std::string& password) {
  // Clears whatever the caller's buffer held, so an empty result means no job password is needed.
  WipeSecret(password);
  const std::optional<TMediaKdf> kdf = KdfOf(mediaFile);
  if (!kdf) return true;
  const std::string key = KeyOf(mediaFile);
  if (auto kept = m_passwords.find(key); kept != m_passwords.end()) {
    password = kept->second;
    return true;
  }
  std::string typed;
  // The prompt returns false on Cancel. Each wrong password is wiped and reported, and then the
  // prompt is shown again.
  while (m_prompt.Ask(mediaFile, typed)) {
    if (Opens(mediaFile, *kdf, typed)) {
      // Only a password that actually opened the file is kept, so later Ask calls for the same key
      // skip the prompt.
      m_passwords[key] = typed;
      password = typed;
      WipeSecret(typed);
      return true;
    }
    WipeSecret(typed);
    ShowErrorBox(msg::InvalidPassword);
  }
  WipeSecret(typed);
  return false;
}

void TMediaPasswords::Forget(const std::string& mediaFile) {
  auto kept = m_passwords.find(KeyOf(mediaFile));
  if (kept == m_passwords.end()) return;
  WipeSecret(kept->second);
  m_passwords.erase(kept);
}

}  // namespace qb::ui
