#pragma once

#include <string>
#include <vector>

namespace qb {

class TCustomBackupJob;
class TCustomBackupSession;

// How the model reaches the user. The front end (GUI or CLI) installs one at start;
// the model itself never prints or opens windows. Calls come from the main thread.
class INoticeHost {
 public:
  virtual ~INoticeHost() = default;
  // A message box with the application title and an error (or information) icon.
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowInfo(const std::string& text) = 0;
  // The media password prompt: shows mediaFileName, an empty focused password field.
  // Returns false when the user cancels; else `password` holds what was typed.
  virtual bool AskPassword(const std::string& mediaFileName, std::string& password) = 0;
  // The Load Backup chooser: shows the jobs found in a media file with their
  // sessions and returns the sessions the user picked, in order. False = Cancel.
  // The default cancels.
  virtual bool ChooseSessions(const std::vector<TCustomBackupJob*>& jobs, std::vector<TCustomBackupSession*>& chosen) {
    (void)jobs, (void)chosen;
    return false;
  }
};

// REQUIRES: host outlives its use; nullptr restores the silent default (errors and
// notes dropped, password prompts cancelled).
void SetNoticeHost(INoticeHost* host);
INoticeHost& NoticeHost();

void ShowError(const std::string& text);
void ShowInfo(const std::string& text);

}  // namespace qb
