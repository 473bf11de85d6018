#pragma once

#include <string>

namespace qb {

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
};

// REQUIRES: host outlives its use; nullptr restores the silent default (errors and
// notes dropped, password prompts cancelled).
void SetNoticeHost(INoticeHost* host);
INoticeHost& NoticeHost();

void ShowError(const std::string& text);
void ShowInfo(const std::string& text);

}  // namespace qb
