#include "help/BaseHtmlHelp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/Errors.h"
#include "tests/support/TempFolder.h"

namespace quibrel::help {
namespace {

using quibrel::testing::ProgramFolderScope;

std::string Page(const std::string& body) {
  return "<html><head><title>Guide</title></head><body class=\"help\">" + body + "</body></html>";
}
std::string Topic(int n, const std::string& text) {
  const std::string number = std::to_string(n);
  return "<!--%INDEX" + number + "&1,2%-->" + text + "<!--%/INDEX" + number + "%-->";
}

class BaseHtmlHelpTest : public ::testing::Test {
 protected:
  ProgramFolderScope scope_;
  std::string Folder() const { return scope_.folder().str(); }
  void WriteHelp(const std::string& bytes, const std::string& name = "Help_English.htm") {
    scope_.folder().Write(name, bytes);
  }
};

struct ExtractCase {
  const char* name;
  std::string file;
  size_t topics;                      // found when no error is expected
  std::optional<std::string> error;   // thrown text at construction
  const char* logged = nullptr;       // logged text, when it differs from the thrown one
};

TEST_F(BaseHtmlHelpTest, FindsTopicsOrRejectsBrokenMarkers) {
  const ExtractCase cases[] = {
      {"three in order", Page(Topic(0, "a") + Topic(1, "b") + Topic(2, "c")), 3, {}},
      {"any order", Page(Topic(1, "b") + Topic(0, "a")), 2, {}},
      {"gap stops the list", Page(Topic(0, "a") + Topic(1, "b") + Topic(3, "d")), 2, {}},
      {"no topic 0", Page(Topic(1, "b")), 0, {}},
      {"lower case markers", Page("<!--%index0&7,8%-->x<!--%/index0%-->"), 1, {}},
      {"leading zero is another number", Page("<!--%INDEX01&1,2%-->x<!--%/INDEX01%-->"), 0, {}},
      {"content ends at a zero byte", Page(Topic(0, "a") + std::string(1, '\0') + Topic(1, "b")), 1, {}},
      {"space in first number", Page(Topic(0, "a") + "<!--%INDEX1&1 2,3%-->b<!--%/INDEX1%-->"), 0,
       "Help syntax error occured: invalid tag - 1", "Help syntax error occurred: invalid tag - 1"},
      {"empty first number", Page("<!--%INDEX0&,3%-->b<!--%/INDEX0%-->"), 0,
       "Help syntax error occured: invalid tag - 0", "Help syntax error occurred: invalid tag - 0"},
      {"letter in second number", Page("<!--%INDEX0&1,3a%-->b<!--%/INDEX0%-->"), 0,
       "Help syntax error occured: invalid tag - 0", "Help syntax error occurred: invalid tag - 0"},
      {"no closing marker", Page(Topic(0, "a") + "<!--%INDEX1&1,2%-->b"), 0,
       "Help syntax error occured: invalid tag - 1", "Help syntax error occurred: invalid tag - 1"},
      {"closing marker only before", Page("<!--%/INDEX0%--><!--%INDEX0&1,2%-->b"), 0,
       "Help syntax error occured: invalid tag - 0", "Help syntax error occurred: invalid tag - 0"},
      {"no comma at all", Page("<!--%INDEX0&12%-->b<!--%/INDEX0%-->"), 0,
       "Help syntax error occured: invalid tag - 0", "Help syntax error occurred: invalid tag - 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteHelp(c.file);
    std::filesystem::remove(scope_.folder().path() / "errorlog.txt");
    if (!c.error) {
      BaseHtmlHelp help("Help_English.htm", Folder());
      EXPECT_EQ(help.TopicCount(), c.topics);
      EXPECT_EQ(help.Entries().back().text, BaseHtmlHelp::kNoTopicText);
      EXPECT_EQ(scope_.Log(), "");
      continue;
    }
    try {
      BaseHtmlHelp help("Help_English.htm", Folder());
      ADD_FAILURE() << "no error";
    } catch (const ErrorMessage& e) {
      EXPECT_EQ(e.text(), *c.error);
      EXPECT_NE(scope_.Log().find(c.logged ? c.logged : c.error->c_str()), std::string::npos) << scope_.Log();
    }
  }
}

TEST_F(BaseHtmlHelpTest, TopicTextRunsFromOpeningMarkerToClosingMarker) {
  WriteHelp(Page("<p>intro</p>" + Topic(0, "<h1>Start</h1>") + "<!--%Index1&10,20%--><i>Two</i><!--%/INDEX1%-->"));
  BaseHtmlHelp help("Help_English.htm", Folder());
  ASSERT_EQ(help.TopicCount(), 2u);
  EXPECT_EQ(help.Entries()[0].text, "<!--%INDEX0&1,2%--><h1>Start</h1>");
  EXPECT_EQ(help.Entries()[1].text, "<!--%Index1&10,20%--><i>Two</i>");
  EXPECT_EQ(help.Entries()[1].first_number, 10);
  EXPECT_EQ(help.Entries()[1].second_number, 20);
}

TEST_F(BaseHtmlHelpTest, ShowIndexReplacesOnlyTheBody) {
  const std::string head = "<html><head><title>Guide</title></head><!-- <body> --><script>x='<BODY>'</script>"
                           "<BODY bgcolor=\"#fff\">";
  const std::string tail = "</body><!-- </body> --></html>";
  WriteHelp(head + Topic(0, "zero") + Topic(1, "one") + Topic(3, "three") + tail);
  BaseHtmlHelp help("Help_English.htm", Folder());
  EXPECT_EQ(help.TempPagePath(), Folder() + "orveltemphelp.htm");

  help.ShowIndex(1);
  EXPECT_EQ(scope_.folder().Read("orveltemphelp.htm"), head + "<!--%INDEX1&1,2%-->one" + tail);

  // Topic 2 is missing, so it is the "no topic" entry; -1 selects that entry too.
  for (int32_t topic : {2, -1}) {
    EXPECT_EQ(help.ShowIndex(topic).text, BaseHtmlHelp::kNoTopicText);
    EXPECT_EQ(scope_.folder().Read("orveltemphelp.htm"),
              head + "No help topic is associated with this item." + tail);
  }
}

TEST_F(BaseHtmlHelpTest, OutOfRangeTopicIsLoggedAndLeavesThePage) {
  WriteHelp(Page(Topic(0, "a") + Topic(1, "b") + Topic(3, "d")));
  BaseHtmlHelp help("Help_English.htm", Folder());
  help.ShowIndex(0);
  const std::string before = scope_.folder().Read("orveltemphelp.htm");
  const struct {
    int32_t topic;
    const char* text;
  } cases[] = {{3, "Index 3 was not found"}, {-2, "Index 4294967294 was not found"}};
  for (const auto& c : cases) {
    try {
      help.ShowIndex(c.topic);
      ADD_FAILURE() << c.topic;
    } catch (const ErrorMessage& e) {
      EXPECT_EQ(e.text(), c.text);
    }
    EXPECT_NE(scope_.Log().find(std::string("line 168: ") + c.text), std::string::npos);
  }
  EXPECT_EQ(scope_.folder().Read("orveltemphelp.htm"), before);
}

TEST_F(BaseHtmlHelpTest, TitleNeedsBothTags) {
  const struct {
    std::string file;
    std::string title;
  } cases[] = {
      {"<html><head><title>Quibrel Help</title></head><body></body></html>", "Quibrel Help"},
      {"<HTML><HEAD><Title>Mixed</TITLE></HEAD></HTML>", "Mixed"},
      {"<html><head>no title</title></head><body></body></html>", ""},
      {"<html><head><title>unterminated</head></html>", ""},
  };
  for (const auto& c : cases) {
    WriteHelp(c.file);
    EXPECT_EQ(BaseHtmlHelp("Help_English.htm", Folder()).Title(), c.title) << c.file;
  }
}

TEST_F(BaseHtmlHelpTest, MissingLanguageFallsBackToEnglish) {
  WriteHelp(Page(Topic(0, "english")), "help/Help_English.htm");
  BaseHtmlHelp help("Help_French.htm", Folder() + "help/");
  EXPECT_EQ(help.TopicCount(), 1u);
  EXPECT_EQ(help.TempPagePath(), Folder() + "help/orveltemphelp.htm");
  EXPECT_EQ(scope_.Log(), "");
}

TEST_F(BaseHtmlHelpTest, MissingFileIsLoggedAndThrown) {
  // Neither the file nor a fallback exists; a name without "_" has no fallback at all, even when
  // an "English.htm" lies in the folder.
  WriteHelp(Page(Topic(0, "x")), "help/English.htm");
  // Not regular files: reading them could block for ever or never end.
  std::filesystem::create_directory(scope_.folder().path() / "help" / "Folder.htm");
  ASSERT_EQ(mkfifo((scope_.folder().str() + "help/Pipe.htm").c_str(), 0600), 0);
  for (const std::string name : {"Help_German.htm", "Guide.htm", "Folder.htm", "Pipe.htm"}) {
    const std::string expected = "File " + Folder() + "help/" + name + " was not found";
    try {
      BaseHtmlHelp help(name, Folder() + "help/");
      ADD_FAILURE() << name;
    } catch (const ErrorMessage& e) {
      EXPECT_EQ(e.text(), expected);
    }
    EXPECT_NE(scope_.Log().find(expected), std::string::npos);
  }
}

TEST_F(BaseHtmlHelpTest, PageWithoutBodyIsTheTopicAlone) {
  WriteHelp("<html><title>t</title>" + Topic(0, "bare") + "</html>");
  BaseHtmlHelp help("Help_English.htm", Folder());
  help.ShowIndex(0);
  EXPECT_EQ(scope_.folder().Read("orveltemphelp.htm"), "<!--%INDEX0&1,2%-->bare");
}

TEST_F(BaseHtmlHelpTest, UnwritablePageIsNotAnError) {
  WriteHelp(Page(Topic(0, "a")));
  std::filesystem::create_directory(scope_.folder().path() / "orveltemphelp.htm");
  BaseHtmlHelp help("Help_English.htm", Folder());
  EXPECT_EQ(help.ShowIndex(0).text, "<!--%INDEX0&1,2%-->a");
  EXPECT_EQ(scope_.Log(), "");
}

TEST_F(BaseHtmlHelpTest, RedirectedPagePointsBackAtTheHelpFolder) {
  WriteHelp("<html><head><link rel=stylesheet href=help.css></head><body>" + Topic(0, "<img src=a.png>") +
                "</body></html>",
            "my help/Help_English.htm");
  quibrel::testing::TempFolder elsewhere;
  BaseHtmlHelp help("Help_English.htm", Folder() + "my help/");
  help.RedirectTempPage(elsewhere.str());
  EXPECT_EQ(help.TempPagePath(), elsewhere.str() + "orveltemphelp.htm");
  help.ShowIndex(0);
  EXPECT_EQ(elsewhere.Read("orveltemphelp.htm"),
            "<html><head><base href=\"file://" + Folder() + "my%20help/\"><link rel=stylesheet href=help.css>"
            "</head><body><!--%INDEX0&1,2%--><img src=a.png></body></html>");
  EXPECT_FALSE(std::filesystem::exists(scope_.folder().path() / "my help" / "orveltemphelp.htm"));
}

}  // namespace
}  // namespace quibrel::help
