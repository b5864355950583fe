#pragma once
// Cuts record ids out of a page address.
//
// Pages name the records an action is for by ending their address in a keyword and ids joined by
// a separator: ".../super_id12" or ".../internal_id7&9". The parser takes the ids after the LAST
// occurrence of the keyword and rewrites the address to "\" + keyword, the plain action name the
// page host dispatches on.

#include <cstdint>
#include <string>

#include "base/VectorXP.h"

namespace quibrel {

// Returns the ids in address order and sets `address` to "\" + keyword when the keyword occurs;
// an address without it (or empty) gives an empty list and stays as it was.
//
// Every id must be a non-empty run of ASCII digits that fits an int32 (leading zeros allowed).
// Failures log one record and throw ErrorMessage, leaving the address unchanged:
//   "Error defiitor"   empty keyword
//   "Error separator"  null or empty separator
//   "Error ID"         an empty piece (keyword at the end, doubled or trailing separator), a
//                      non-digit, or an id above 2147483647
VectorXP<int32_t> ParseIdList(std::u16string& address, const std::u16string& keyword,
                              const char16_t* separator);

}  // namespace quibrel
