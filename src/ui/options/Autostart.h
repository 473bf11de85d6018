#pragma once

// Start at log-on through the desktop's autostart folder: the entry
// "Quillbay.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart when the
// variable is unset or not absolute). Its Exec line starts the program with
// "/startup", and with the data folder the program runs with when that is not the
// default one.

#include <filesystem>
#include <string>

namespace qb::ui {

// Where the entry lives; empty when neither XDG_CONFIG_HOME nor HOME gives a folder.
std::filesystem::path AutostartEntryFile();

// The Exec value for `program` followed by "--data-dir DATADIR" when `dataDir` is
// given and "/startup", quoted and escaped as desktop entries require (an argument
// with blanks or other reserved characters is put in double quotes; "%" is doubled).
std::string AutostartExecLine(const std::filesystem::path& program, const std::filesystem::path& dataDir = {});

// Writes (or replaces) the entry for `program`, creating the autostart folder when
// it is missing. Throws std::runtime_error naming the file on failure.
void WriteAutostartEntry(const std::filesystem::path& program, const std::filesystem::path& dataDir = {});
// Deletes the entry when it is there. Throws std::runtime_error naming the file
// when it exists and cannot be deleted.
void RemoveAutostartEntry();

}  // namespace qb::ui
