// The help files we ship: every topic the trainer opens exists, and every topic link leads to a
// topic of the same file.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "help/BaseHtmlHelp.h"
#include "tests/support/TempFolder.h"

namespace quibrel::help {
namespace {

class ShippedHelpTest : public ::testing::TestWithParam<const char*> {
 protected:
  quibrel::testing::ProgramFolderScope scope_;
};

TEST_P(ShippedHelpTest, TopicsAndLinksAreWhole) {
  const std::string folder = std::string(QUIBREL_SOURCE_DIR) + "/data/help/";
  // The page goes to the test's folder so the source tree stays clean.
  BaseHtmlHelp help(GetParam(), folder);
  help.RedirectTempPage(scope_.folder().str());
  EXPECT_FALSE(help.Title().empty());
  // Topics the trainer's commands open: the tray menu, the manager, unit editing, the question.
  ASSERT_GE(help.TopicCount(), 7u);
  for (size_t topic = 0; topic < help.TopicCount(); ++topic) {
    const std::string text(help.ShowIndex(static_cast<int32_t>(topic)).text);
    EXPECT_NE(text.find("<h1>"), std::string::npos) << "topic " << topic << " has no heading";
    const std::regex link("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      const std::string address = (*it)[1];
      if (address.rfind("http", 0) == 0 || address.rfind("mailto:", 0) == 0) continue;
      ASSERT_EQ(address.size(), 4u) << "topic " << topic << ": " << address;
      EXPECT_LT(std::stoul(address), help.TopicCount()) << "topic " << topic << ": " << address;
    }
  }
  EXPECT_EQ(scope_.Log(), "");
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedHelpTest, ::testing::Values("Help_English.htm", "Help_French.htm"));

}  // namespace
}  // namespace quibrel::help
