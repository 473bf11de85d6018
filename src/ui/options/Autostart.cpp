#include "ui/options/Autostart.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/Platform.h"

namespace qb::ui {

namespace {

constexpr const char* kEntryName = "Quillbay.desktop";

// One argument of an Exec line. Reserved characters put the argument in double
// quotes, inside which '"', '`', '$' and '\' take a backslash. Then the string
// escapes of the key file format apply to the whole value (a backslash doubled,
// control characters as \n, \t, \r), and "%" is doubled so it is no field code.
std::string QuoteExecArgument(const std::string& arg) {
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  if (arg.find_first_of(kReserved) == std::string::npos) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  std::string escaped;
  for (char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      case '%': escaped += "%%"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::filesystem::path AutostartEntryFile() {
  const std::filesystem::path config = platform::UserConfigDir();
  return config.empty() ? config : config / "autostart" / kEntryName;
}

std::string AutostartExecLine(const std::filesystem::path& program, const std::filesystem::path& dataDir) {
  std::string line = QuoteExecArgument(program.string());
  if (!dataDir.empty()) line += " --data-dir " + QuoteExecArgument(dataDir.string());
  return line + " /startup";
}

void WriteAutostartEntry(const std::filesystem::path& program, const std::filesystem::path& dataDir) {
  const std::filesystem::path file = AutostartEntryFile();
  if (file.empty()) throw std::runtime_error("Cannot start the program at log-on: no configuration folder is known.");
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) throw std::runtime_error("Cannot create " + file.parent_path().string() + ": " + ec.message());
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quillbay\n"
      "Comment=Back up the chosen job at log-on\n"
      "Exec=" +
      AutostartExecLine(program, dataDir) +
      "\n"
      "Icon=quillbay\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  platform::WriteFileAtomically(file, entry, /*ownerOnly=*/false);
}

void RemoveAutostartEntry() {
  const std::filesystem::path file = AutostartEntryFile();
  if (file.empty()) return;
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (ec) throw std::runtime_error("Cannot delete " + file.string() + ": " + ec.message());
}

}  // namespace qb::ui
