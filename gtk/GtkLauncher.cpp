#include "gtk/GtkLauncher.h"

#include <gio/gio.h>

namespace quibrel::gtk {

bool GtkLauncher::Spawn(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GError* error = nullptr;
  // No shell: the vector is the program's argv as it stands.
  const bool ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

bool GtkLauncher::OpenUri(const std::string& uri) {
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return ok;
}

}  // namespace quibrel::gtk
