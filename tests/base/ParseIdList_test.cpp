/*
 * Exercises ParseIdList, which finds the last occurrence of a keyword in an address, reads the
 * separator-joined decimal ids after it, and on success cuts the address down to a backslash
 * followed by the keyword. An address without the keyword gives no ids and stays as it was. Bad
 * arguments raise ErrorMessage with a fixed text, log one Technical record ending in that text,
 * and leave the address untouched.
 */
#include "base/ParseIdList.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel {
namespace {

// Copies into a std::vector so results compare against plain vector literals.
std::vector<int32_t> ToStd(const VectorXP<int32_t>& v) { return {v.begin(), v.end()}; }

TEST(ParseIdList, TakesTheIdsAfterTheLastKeyword) {
  testing::ProgramFolderScope scope;
  struct Case {
    std::u16string address, keyword;
    std::vector<int32_t> ids;
    std::u16string after;
  } cases[] = {
      {u"C:\\q\\temp\\internal_id7&9", u"internal_id", {7, 9}, u"\\internal_id"},
      {u"file:///q/temp/super_id12", u"super_id", {12}, u"\\super_id"},
      {u"x\\super_id1\\super_id2&3", u"super_id", {2, 3}, u"\\super_id"},
      {u"super_id007&0&2147483647", u"super_id", {7, 0, 2147483647}, u"\\super_id"},
      {u"a\\action_save", u"super_id", {}, u"a\\action_save"},  // no keyword: unchanged
      {u"", u"super_id", {}, u""},
  };
  // For example x\super_id1\super_id2&3 is read from the second keyword, giving {2, 3}; 007 reads
  // as 7, and 2147483647 is the largest id accepted.
  for (auto& c : cases) {
    std::u16string address = c.address;
    EXPECT_EQ(ToStd(ParseIdList(address, c.keyword, u"&")), c.ids);
    EXPECT_EQ(address, c.after);
  }
  // A separator of several units.
  std::u16string address = u"internal_id1::22";
  // The separator is matched as a whole string, so "::" splits 1 from 22.
  EXPECT_EQ(ToStd(ParseIdList(address, u"internal_id", u"::")), (std::vector<int32_t>{1, 22}));
  // A successful parse writes nothing to the log.
  EXPECT_TRUE(scope.Log().empty());
}

TEST(ParseIdList, RejectsBadInputWithoutTouchingTheAddress) {
  testing::ProgramFolderScope scope;
  // An empty keyword, a null or empty separator and a malformed id list each have their own
  // message; ids must be plain ASCII digits with no sign, space or empty item, and must fit in
  // int32_t, so 2147483648 fails.
  struct Case {
    std::u16string address, keyword;
    const char16_t* separator;
    std::string message;
  } cases[] = {
      {u"super_id1", u"", u"&", "Error defiitor"},
      {u"super_id1", u"super_id", nullptr, "Error separator"},
      {u"super_id1", u"super_id", u"", "Error separator"},
      {u"x\\super_id", u"super_id", u"&", "Error ID"},        // keyword at the end
      {u"super_id&1", u"super_id", u"&", "Error ID"},         // separator right after it
      {u"super_id1&&2", u"super_id", u"&", "Error ID"},
      {u"super_id1&", u"super_id", u"&", "Error ID"},
      {u"super_id1a", u"super_id", u"&", "Error ID"},
      {u"super_id-1", u"super_id", u"&", "Error ID"},
      {u"super_id+1", u"super_id", u"&", "Error ID"},
      {u"super_id 1", u"super_id", u"&", "Error ID"},
      {u"super_id\u0661", u"super_id", u"&", "Error ID"},     // non-ASCII digit
      {u"super_id2147483648", u"super_id", u"&", "Error ID"},
      {u"super_id99999999999999999999", u"super_id", u"&", "Error ID"},
  };
  for (auto& c : cases) {
    std::u16string address = c.address;
    size_t before = scope.Log().size();
    try {
      ParseIdList(address, c.keyword, c.separator);
      ADD_FAILURE() << c.message;
    } catch (const ErrorMessage& e) {
      EXPECT_EQ(e.text(), c.message);
    }
    // The address is unchanged on every failure.
    EXPECT_EQ(address, c.address);
    std::string added = scope.Log().substr(before);
    EXPECT_NE(added.find("secondary\\Technical\\Technical line "), std::string::npos);
    // The added text must end in the message followed by two CRLF pairs, the 4 extra characters.
    EXPECT_EQ(added.substr(added.size() - c.message.size() - 4), c.message + "\r\n\r\n");
  }
}

}  // namespace
}  // namespace quibrel
