#pragma once

// The user's folders as the XDG base directory and user-dirs conventions name them.
// Read from the environment at each call (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME), so
// a caller that points HOME elsewhere sees its own folders. Empty when unknown.

#include <filesystem>

namespace qb::plugins {

// $HOME when set and absolute, else the account's home folder from the user
// database.
std::filesystem::path HomeFolder();
// $XDG_CONFIG_HOME when absolute (relative values are ignored), else ~/.config.
std::filesystem::path ConfigHome();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
std::filesystem::path DataHome();
// XDG_DOCUMENTS_DIR from <ConfigHome>/user-dirs.dirs (the last valid line wins;
// values "$HOME/..." or absolute), else ~/Documents. Empty when the documents
// folder is switched off there (set to the home folder itself).
std::filesystem::path DocumentsFolder();

}  // namespace qb::plugins
