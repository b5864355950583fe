#pragma once
// The maker's addresses: where the About boxes' buttons and the crash report lead. An
// installation sets them in the settings file ("Quibrel.cini"); each one is optional and empty
// when it is not set, and a window leaves out whatever would lead nowhere.
//
//   SupportMail      the support mail address ("support@example.com", no "mailto:")
//   WebSite          the maker's web site
//   ErrorReportMail  where the crash box's mail goes
//   Forum            the users' forum
//   OtherProducts    the maker's other products

#include <string>

namespace quibrel {

struct ContactPoints {
  std::string support_mail;
  std::string web_site;
  std::string error_report_mail;
  std::string forum;
  std::string other_products;
};

// The addresses in the settings file at `settings_path`. A missing file or name gives empty
// addresses without a log record; a file that exists but cannot be read logs as the settings
// file does and gives empty addresses too. Never throws.
ContactPoints ReadContactPoints(const std::string& settings_path);

}  // namespace quibrel
