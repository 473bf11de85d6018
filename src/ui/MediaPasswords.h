#pragma once

#include <map>
#include <string>

namespace qb::ui {

class TfPasswordPrompt;

// The job passwords typed in this run of the program for media files encrypted
// with their job's password (model/MediaKey.h), by media file, so that reading
// one media file many times asks once. Held in memory only, wiped when forgotten
// and when the object goes; never written anywhere. GUI thread only.
class TMediaPasswords {
 public:
  explicit TMediaPasswords(TfPasswordPrompt& prompt);
  ~TMediaPasswords();
  TMediaPasswords(const TMediaPasswords&) = delete;
  TMediaPasswords& operator=(const TMediaPasswords&) = delete;

  // True when the control question of `mediaFile` says that its key derives from
  // a job password; false for any other media file and for one that cannot be
  // read (opening it then says why).
  static bool NeedsJobPassword(const std::string& mediaFile);

  // What opens `mediaFile`: true with an empty `password` when it needs no job
  // password; else the password that opened it before, or one asked for with the
  // password prompt and tried on the media file (a wrong one is answered with
  // "Invalid password." and asked for again). False when the user cancelled.
  // The caller wipes `password` after use.
  bool Ask(const std::string& mediaFile, std::string& password);
  // Forgets the password kept for `mediaFile`.
  void Forget(const std::string& mediaFile);

 private:
  TfPasswordPrompt& m_prompt;
  std::map<std::string, std::string> m_passwords;
};

}  // namespace qb::ui
