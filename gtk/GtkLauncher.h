#pragma once
// Starting programs and opening addresses through the desktop, never through a shell.

#include <string>
#include <vector>

#include "app/Ports.h"

namespace quibrel::gtk {

class GtkLauncher : public app::Launcher {
 public:
  bool Spawn(const std::string& program, const std::vector<std::string>& arguments) override;
  bool OpenUri(const std::string& uri) override;
};

}  // namespace quibrel::gtk
