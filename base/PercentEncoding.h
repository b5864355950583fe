#pragma once
// Percent-encoding of bytes in addresses and form fields, and the file:// address of a path.
//
// Encoding keeps only the unreserved bytes (ASCII letters, digits, "-", ".", "_", "~") and those
// a caller names; every other byte, UTF-8 continuation bytes included, becomes "%XX" with
// upper-case hex digits. Decoding turns each "%" followed by two hex digits (either case) into
// that byte and leaves anything else, a lone or malformed "%" too, as it is, so it never fails.

#include <string>
#include <string_view>

namespace quibrel {

// The value of a hex digit of either case, or -1.
int HexDigitValue(char c);
// An unreserved byte: never encoded.
bool IsUriUnreserved(unsigned char c);
// Every byte of `text` but the unreserved ones and those listed in `keep` as "%XX".
std::string PercentEncode(std::string_view text, std::string_view keep = {});
// The bytes behind the "%XX" escapes. With `plus_is_space` (form fields) "+" stands for a space.
std::string PercentDecode(std::string_view text, bool plus_is_space = false);
// "file://" followed by the path encoded with "/" kept. `path` should be absolute: the address
// of a relative one is not a local file's.
std::string FileUri(std::string_view path);

}  // namespace quibrel
