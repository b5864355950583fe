#include "decks/HtmlText.h"

#include <gtest/gtest.h>

namespace quibrel::decks {
namespace {

TEST(HtmlText, TurnsFieldMarkupIntoPlainText) {
  struct Case {
    const char* html;
    const char* text;
    uint32_t media;
  };
  const Case kCases[] = {
      {"plain", "plain", 0},
      {"a<br>b<br/>c<BR />d", "a\nb\nc\nd", 0},
      {"a<br><br>b", "a\n\nb", 0},
      {"a<br><br><br></div><div><br></div><br>b", "a\n\nb", 0},
      {"a &nbsp;&#10;b&#x9;<br>c", "a b\nc", 0},
      {"<div>one</div><div>two</div>", "one\ntwo", 0},
      {"<p>x</p>\n<p>y</p><br>", "x\ny", 0},
      {"<ul><li>a</li><li>b</li></ul>", "a\nb", 0},
      {"<b>bold</b> and <i class=\"x\">it</i>", "bold and it", 0},
      {"a  \n\t b", "a b", 0},
      {"&lt;tag&gt; &amp; &quot;q&quot; &#39;s&#x27;", "<tag> & \"q\" 's'", 0},
      {"caf&#233; &#x1F600; &euro;", "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC", 0},
      {"a&nbsp;b", "a b", 0},
      {"&unknown; & &#xZZ; &#;", "&unknown; & &#xZZ; &#;", 0},
      {"&#0; &#xD800; &#99999999;", "\xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD", 0},
      {"cat<img src=\"cat.jpg\">[sound:meow.mp3]", "cat", 2},
      {"<IMG SRC='a.png'><img src=b.png/>x", "x", 2},
      {"[sound:unclosed", "[sound:unclosed", 0},
      {"a < b > c", "a < b > c", 0},
      {"1 <2", "1 <2", 0},
      {"x<!-- hidden <br> -->y<!-- open", "xy", 0},
      {"<style>p{}</style>t<script>alert('<br>')</SCRIPT>u<script>", "tu", 0},
      {"<!DOCTYPE html><html><body>x</body></html>", "x", 0},
      {"<img alt='a>b' src=c.png>x[SOUND:y.mp3]", "x", 2},
      {"<audio src=a.mp3></audio><video><source src=b></video><embed src=c>", "", 3},
      {"<table><tr><td>a</td><th>b</th></tr><tr><td>c</td></tr></table>", "a b\nc", 0},
      {"a <2 b> c &eacute;", "a <2 b> c \xC3\xA9", 0},
      {"\xFF\xFE broken", "\xFF\xFE broken", 0},
      {"", "", 0},
  };
  for (const Case& c : kCases) {
    DroppedItems dropped;
    EXPECT_EQ(HtmlToPlainText(c.html, &dropped), c.text) << c.html;
    EXPECT_EQ(dropped.media, c.media) << c.html;
    EXPECT_EQ(HtmlToPlainText(c.html, nullptr), c.text) << c.html;
  }
}

}  // namespace
}  // namespace quibrel::decks
