#pragma once
// Where the viewer's support links lead: the addresses in the user's settings file
// (base/ContactPoints.h). A link whose address is not set is left out.

#include <string>

#include "base/ContactPoints.h"
#include "base/ErrorLog.h"

namespace quibrel::viewer {

inline constexpr char kMakerName[] = "The Quibrel Project";

// Read once, on first use.
inline const ContactPoints& Contacts() {
  static const ContactPoints points = ReadContactPoints(Folders().config + "Quibrel.cini");
  return points;
}

}  // namespace quibrel::viewer
