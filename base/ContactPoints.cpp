#include "base/ContactPoints.h"

#include <sys/stat.h>

#include "base/SIniFileClass.h"

namespace quibrel {

ContactPoints ReadContactPoints(const std::string& settings_path) {
  ContactPoints points;
  struct stat info;
  // Optional data: a file that is not there is not an error to log.
  if (::stat(settings_path.c_str(), &info) != 0) return points;
  try {
    SIniFileClass ini(settings_path);
    points.support_mail = ini.GetString("SupportMail");
    points.web_site = ini.GetString("WebSite");
    points.error_report_mail = ini.GetString("ErrorReportMail");
    points.forum = ini.GetString("Forum");
    points.other_products = ini.GetString("OtherProducts");
  } catch (...) {
    return ContactPoints();
  }
  return points;
}

}  // namespace quibrel
