/*
 * Table-driven checks of AnkiFieldToText and ResolveCloze. Each case gives a field's HTML and the
 * plain text expected, and the first test also gives how many media references the DroppedItems
 * argument must count as dropped. Cloze cases convert the same input once for the question side
 * and once for the answer side, and ResolveCloze with kNone must return the input unchanged. The
 * last test nests a cloze 100000 deep and requires a non-empty result on both sides.
 */
#include "decks/AnkiFieldText.h"

#include <gtest/gtest.h>

namespace quibrel::decks {
namespace {

struct Case {
  const char* html;
  const char* text;
  // How many images, sounds and audio or video sources the conversion must report as dropped.
  uint32_t media;
};

TEST(AnkiFieldTextTest, HtmlBecomesPlainText) {
  // "[sound:hello.mp3]Hello[sound:x.ogg]" becomes "Hello" and counts 2, while an unclosed
  // "[sound:" stays as text and counts 0. Unknown or malformed entities stay as written, and
  // out-of-range or zero code points become U+FFFD.
  const Case cases[] = {
      {"plain", "plain", 0},
      {"  a \n  b  ", "a b", 0},
      {"<b>bold</b> and <i>it</i>", "bold and it", 0},
      {"one<br>two<br/>three<BR />four", "one\ntwo\nthree\nfour", 0},
      {"<div>a</div><div>b</div>", "a\nb", 0},
      {"<div>a</div><div><br></div><div>b</div>", "a\n\nb", 0},
      {"<p>x</p><p>y</p>", "x\ny", 0},
      {"&lt;tag&gt; &amp; &quot;q&quot; &#39;s&#39; &#x263A; &eacute;", "<tag> & \"q\" 's' \xE2\x98\xBA \xC3\xA9", 0},
      {"a&nbsp;b&nbsp;", "a b", 0},
      {"&unknown; &amp &#xZZ; &#0;", "&unknown; &amp &#xZZ; \xEF\xBF\xBD", 0},
      {"&#xD800; &#99999999;", "\xEF\xBF\xBD \xEF\xBF\xBD", 0},
      {"a < b > c", "a < b > c", 0},
      {"x<img src=\"cat.jpg\">y", "xy", 1},
      {"<img src='a>b.jpg'>text", "text", 1},
      {"[sound:hello.mp3]Hello[sound:x.ogg]", "Hello", 2},
      {"[sound:unclosed", "[sound:unclosed", 0},
      {"<audio src=a.mp3></audio><video><source src=b></video>", "", 2},
      {"<!-- note -->kept<style>.c{}</style><script>x()</script>", "kept", 0},
      {"<span class=\"x\">unclosed <b", "unclosed <b", 0},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    // A fresh counter for each case, so counts never carry over between cases.
    DroppedItems dropped;
    EXPECT_EQ(AnkiFieldToText(c.html, &dropped), c.text) << c.html;
    EXPECT_EQ(dropped.media, c.media) << c.html;
  }
}

TEST(AnkiFieldTextTest, ClozeSides) {
  struct ClozeCase {
    const char* html;
    const char* question;
    const char* answer;
  };
  const ClozeCase cases[] = {
      {"{{c1::Paris}} is in France", "[\xE2\x80\xA6] is in France", "Paris is in France"},
      {"{{c1::Paris::city}} is in {{c2::France::country}}", "[city] is in [country]", "Paris is in France"},
      {"{{c1::<b>bold</b>}}", "[\xE2\x80\xA6]", "bold"},
      {"{{c1::outer {{c2::inner}} end}}", "[\xE2\x80\xA6]", "outer inner end"},
      {"{{c1::a::b::c}}", "[b::c]", "a"},
      {"{{c1::open", "{{c1::open", "{{c1::open"},
      {"not {{a cloze}} here", "not {{a cloze}} here", "not {{a cloze}} here"},
      {"{{c12::x}}}}", "[\xE2\x80\xA6]}}", "x}}"},
      {"{{c1::}}", "[\xE2\x80\xA6]", ""},
  };
  for (const ClozeCase& c : cases) {
    // A null DroppedItems pointer is accepted in place of a counter.
    EXPECT_EQ(AnkiFieldToText(c.html, nullptr, ClozeSide::kQuestion), c.question) << c.html;
    EXPECT_EQ(AnkiFieldToText(c.html, nullptr, ClozeSide::kAnswer), c.answer) << c.html;
    EXPECT_EQ(ResolveCloze(c.html, ClozeSide::kNone), c.html);
  }
}

TEST(AnkiFieldTextTest, DeepNestingStaysBounded) {
  std::string deep;
  // The test only asks for a non-empty result from a very deep nest on both sides.
  for (int i = 0; i < 100000; ++i) deep += "{{c1::";
  deep += "x";
  for (int i = 0; i < 100000; ++i) deep += "}}";
  EXPECT_FALSE(AnkiFieldToText(deep, nullptr, ClozeSide::kAnswer).empty());
  EXPECT_FALSE(AnkiFieldToText(deep, nullptr, ClozeSide::kQuestion).empty());
}

}  // namespace
}  // namespace quibrel::decks
