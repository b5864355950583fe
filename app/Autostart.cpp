#include "app/Autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/DataFolders.h"
#include "base/ErrorLog.h"
#include "base/FileContents.h"

namespace quibrel::app {
namespace {

constexpr char kSource[] = "secondary\\Autostart\\Autostart";
constexpr uint32_t kLineWrite = 41;
constexpr uint32_t kLineRemove = 57;

void Log(uint32_t line, const std::string& message) {
  LogErrorNoThrow(kSource, ErrorLogPath(), line, message);
}

// A plain string value of a desktop entry: only the string escapes, no Exec quoting.
std::string StringValue(const std::string& text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace

std::string Autostart::EntryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "") + "/.config";
  }
  return base + "/autostart/quibrel.desktop";
}

bool Autostart::Enabled() {
  std::error_code ec;
  return std::filesystem::exists(EntryPath(), ec);
}

std::string Autostart::ExecArgument(const std::string& argument) {
  // Reserved characters make the argument quoted; inside quotes `"`, `` ` ``, `$` and `\` take a
  // backslash.
  static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted = argument;
  if (argument.empty() || argument.find_first_of(kReserved) != std::string::npos) {
    quoted = "\"";
    for (char c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  }
  // Field codes start with `%`; a literal one is doubled. Then the string value's own escapes.
  std::string fields;
  for (char c : quoted) {
    if (c == '%') fields += '%';
    fields += c;
  }
  return StringValue(fields);
}

std::string Autostart::Launcher(const std::string& program_folder, const std::string& running) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::path(program_folder).lexically_normal();
  // "<prefix>/lib/quibrel/" normalises with an empty last part; its grandparent is the prefix.
  const fs::path home = folder.filename().empty() ? folder.parent_path() : folder;
  if (home.filename() != "quibrel" || home.parent_path().filename() != "lib") return running;
  if (!fs::exists(home / kPerUserMarker, ec)) return running;
  const fs::path launcher = home.parent_path().parent_path() / "bin" / "Quibrel";
  // A launcher that leads elsewhere (another installation's) must not take this one's place.
  if (!fs::equivalent(launcher, running, ec) || ec) return running;
  return launcher.string();
}

std::string Autostart::EntryText(const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quibrel\n"
         "Comment=Self-study trainer in the notification area\n"
         "Exec=" + ExecArgument(executable) + "\n"
         "TryExec=" + StringValue(executable) + "\n"
         "Icon=quibrel\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool Autostart::Set(bool enabled, const std::string& executable) {
  namespace fs = std::filesystem;
  const fs::path path = EntryPath();
  std::error_code ec;
  if (!enabled) {
    if (!fs::remove(path, ec) && ec) {
      Log(kLineRemove, "Can't remove the autostart entry " + path.string() + ": " + ec.message());
      return false;
    }
    return true;
  }
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    Log(kLineWrite, "Can't create the autostart folder " + path.parent_path().string() + ": " +
                        ec.message());
    return false;
  }
  // Replaced whole, so a login never finds half an entry.
  if (!WriteFileAtomically(path.string(), EntryText(executable))) {
    Log(kLineWrite, "Can't write the autostart entry " + path.string() + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace quibrel::app
