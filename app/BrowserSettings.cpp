#include "app/BrowserSettings.h"

#include "base/ErrorLog.h"
#include "base/RegistryKey.h"
#include "base/SourceIds.h"

namespace quibrel::app {
namespace {

void Log(uint32_t line, const char* message) {
  // The settings never stop a window from opening, not even when the log cannot be written.
  LogErrorNoThrow(source::kJScriptIMG_IE, ErrorLogPath(), line, message);
}

std::optional<std::vector<uint8_t>> Current(const BrowserSettings::Row& row) {
  try {
    RegistryKey key(row.path);
    return key.RetriveValue(row.value_name);
  } catch (...) {
    return std::nullopt;
  }
}

void Write(const BrowserSettings::Row& row, const std::vector<uint8_t>& data) {
  RegistryKey key(row.path);
  SetRegistryKeyValue(key.Key(), RegistryValue{row.value_name, data, RegistryTypeFlagsFor(row.type)});
}

}  // namespace

const std::vector<BrowserSettings::Row>& BrowserSettings::Rows() {
  static const std::vector<Row> rows = {
      {{"HKEY_CURRENT_USER", "Software", "Microsoft", "Internet Explorer", "Main"},
       "Display Inline Images", {'y', 'e', 's', 0}, 1, 42, 255},
      {{"HKEY_CURRENT_USER", "Software", "Microsoft", "Windows", "CurrentVersion", "Internet Settings",
        "Zones", "0"},
       "1402", {0, 0, 0, 0}, 4, 80, 288},
  };
  return rows;
}

BrowserSettings::BrowserSettings() {
  for (const Row& row : Rows()) {
    previous_.emplace_back();
    try {
      RegistryKey key(row.path);
      previous_.back() = key.RetriveValue(row.value_name);
      SetRegistryKeyValue(key.Key(),
                          RegistryValue{row.value_name, row.data, RegistryTypeFlagsFor(row.type)});
    } catch (...) {
      Log(row.apply_line, "Can't set registry value");
    }
  }
}

BrowserSettings::~BrowserSettings() {
  const std::vector<Row>& rows = Rows();
  for (size_t i = 0; i < rows.size() && i < previous_.size(); ++i) {
    if (!previous_[i]) continue;
    try {
      Write(rows[i], *previous_[i]);
    } catch (...) {
      Log(rows[i].restore_line, "Can't set previous registry value");
    }
  }
}

bool BrowserSettings::ImagesShown() const { return ImagesShownFor(Current(Rows()[0])); }

bool BrowserSettings::ScriptingAllowed() const { return ScriptingAllowedFor(Current(Rows()[1])); }

bool BrowserSettings::ImagesShownFor(const std::optional<std::vector<uint8_t>>& value) {
  if (!value) return true;
  std::string text(value->begin(), value->end());
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text == "yes";
}

bool BrowserSettings::ScriptingAllowedFor(const std::optional<std::vector<uint8_t>>& value) {
  if (!value || value->size() < 4) return true;
  const uint32_t policy = (*value)[0] | ((*value)[1] << 8) | ((*value)[2] << 16) |
                          (static_cast<uint32_t>((*value)[3]) << 24);
  return policy == 0;
}

void BrowserSettings::SeedDefaults() {
  for (const Row& row : Rows()) {
    if (Current(row)) continue;
    try {
      Write(row, row.data);
    } catch (...) {
      Log(row.apply_line, "Can't set registry value");
    }
  }
}

}  // namespace quibrel::app
