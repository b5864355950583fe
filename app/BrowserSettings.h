#pragma once
// The browser settings the trainer forces while a browser window exists: pictures shown, and
// scripting allowed for the program's own (local) pages. Constructing the object applies them,
// keeping each previous value; destroying it writes the kept values back. The browser window
// maps the values in force onto its web view (ImagesShown, ScriptingAllowed).
//
// Each setting is one row of the per-user key store; a row that fails is logged and the next one
// is processed, so nothing here ever raises. Main thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Ports.h"

namespace quibrel::app {

class BrowserSettings : public ViewSettings {
 public:
  struct Row {
    std::vector<std::string> path;  // root name first
    const char* value_name;
    std::vector<uint8_t> data;      // what the apply writes
    uint32_t type;                  // registry type number: 1 string, 4 32-bit number
    uint32_t apply_line;
    uint32_t restore_line;
  };
  // Pictures, then the local zone's scripting setting.
  static const std::vector<Row>& Rows();

  BrowserSettings();
  ~BrowserSettings() override;
  BrowserSettings(const BrowserSettings&) = delete;
  BrowserSettings& operator=(const BrowserSettings&) = delete;

  // The values in force now: pictures unless the first row holds something other than "yes";
  // scripting unless the second row holds a number other than 0.
  bool ImagesShown() const override;
  bool ScriptingAllowed() const override;

  // The mapping of one row's value (nullopt: no value) onto the view.
  static bool ImagesShownFor(const std::optional<std::vector<uint8_t>>& value);
  static bool ScriptingAllowedFor(const std::optional<std::vector<uint8_t>>& value);

  // The previous value of each row, nullopt where it could not be read.
  const std::vector<std::optional<std::vector<uint8_t>>>& Previous() const { return previous_; }

  // Gives a row that has no value yet the desktop's default (the data the apply writes), as a
  // fresh user account has them. Run once at start-up; errors are logged and ignored.
  static void SeedDefaults();

 private:
  std::vector<std::optional<std::vector<uint8_t>>> previous_;
};

}  // namespace quibrel::app
