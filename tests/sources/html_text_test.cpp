#include "sources/html_text.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "base/text/strings.hpp"

namespace tidewire {
namespace {

TEST(UnescapeHTML, CharacterReferences) {
  const std::pair<std::string, std::string> cases[] = {
      {"AT&amp;T &lt;b&gt; &quot;q&quot; &#39;s", "AT&T <b> \"q\" 's"},
      {"caf&eacute; &Eacute;t&eacute;", "caf\xc3\xa9 \xc3\x89t\xc3\xa9"},
      {"&#65;&#x42;&#X43;&#0068;", "ABCD"},
      {"&#128;&#x9F;", "\xe2\x82\xac\xc5\xb8"},  // Windows-1252 range
      {"&#0;&#xD800;&#1114112;&#99999999999999;",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"&amp &lt3 &copy2026",
       "& <3 \xc2\xa9"
       "2026"},                                         // legacy names without ';'
      {"&notit; &notin;", "\xc2\xacit; \xe2\x88\x89"},  // longest legacy prefix
      {"&NotEqualTilde;", "\xe2\x89\x82\xcc\xb8"},      // two code points
      {"&bogus; & &; &# &#x; &#q; a&b", "&bogus; & &; &# \xef\xbf\xbd &#q; a&b"},
      {"&nbsp", "\xc2\xa0"},
      {"no references", "no references"},
      {"&", "&"},
  };
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(unescapeHTML(input), want);
  }
}

TEST(CleanText, StripsMarkupAndCollapsesSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"  a \t\n\r\f b  ", "a b"},
      {"x<script type=\"text/javascript\">var a = '<p>';\n</script>y", "x y"},
      {"x<SCRIPT>alert(1)</ScRiPt>y<style>\np { color: red }\n</STYLE>z", "x y z"},
      {"a<script>first</script>b<script>second</script>c", "a b c"},
      {"unclosed <script>text stays", "unclosed text stays"},
      {"&lt;p&gt;escaped &amp;lt;markup&amp;gt;&lt;/p&gt;", "escaped &lt;markup&gt;"},
      {"Fish&nbsp;&amp;&nbsp;chips",
       "Fish\xc2\xa0&\xc2\xa0"
       "chips"},
      {"&nbsp; padded &nbsp;", "padded"},
      {"1 < 2 and 3 <> 4", "1 4"},  // a tag runs from any '<' to the next '>'
      {"a < b", "a < b"},
      {"x <> y", "x <> y"},
      {"a <b <c> d", "a d"},
      {"tail <", "tail <"},
      {"<<<<", "<<<<"},
      {"", ""},
      {"<br/><br/>", ""},
  };
  std::string work = "left over from an earlier text";  // the buffer is reused
  for (const auto& [input, want] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(cleanText(input), want);
    std::string inWork = cleanText(input, work);
    EXPECT_EQ(inWork, want);
    EXPECT_EQ(inWork.capacity(), std::string(want).capacity());  // exact, not the buffer's
  }
}

TEST(CleanText, LongRunsWithoutClosingMarksStayLinear) {
  // Many openers without their closers: each must not rescan the rest.
  std::string openers;
  for (int i = 0; i < 20000; ++i) openers += "<script x ";
  EXPECT_EQ(cleanText(openers).size(), openers.size() - 1);
  std::string lts(200000, '<');
  EXPECT_EQ(cleanText(lts), lts);
}

// The tag and white space pass byte by byte, as plainly as it can be said:
// a '<' with a later '>' that is not the very next byte starts a tag up to
// that '>'; tags and white space runs become one blank between texts.
std::string collapsedByteByByte(std::string_view text) {
  std::string out;
  bool pendingBlank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      pendingBlank = true;
      continue;
    }
    if (c == '<') {
      size_t gt = text.find('>', i + 1);
      if (gt != std::string_view::npos && gt > i + 1) {
        pendingBlank = true;
        i = gt;
        continue;
      }
    }
    if (pendingBlank && !out.empty()) out.push_back(' ');
    pendingBlank = false;
    out.push_back(c);
  }
  return out;
}

// cleanText moves unchanged runs of text as blocks: wherever a tag, a blank
// run or a lone blank falls relative to a block, it must read like the plain
// byte loop. Texts without '&' or script/style blocks isolate that pass.
TEST(CleanText, BlockwiseRunsAgreeWithByteByByteCollapse) {
  const std::string pieces[] = {
      " ",  "  ", "\t", "\n", "\r\n", "\f", "\v", "\x01", "<", ">", "<>", "<p>", "</p>",
      "<a href=\"x\">", "< ", " >", "\xc2\xa0", "\xe2\x80\x83", "\xc3\xa9", "\xff", "a",
      "word", "fifteen-letters", "sixteen-letters!", "seventeen-letters", "x y z"};
  std::mt19937 random(29);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int k = random() % 24; k > 0; --k) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(testing::PrintToString(text));
    std::string scratch;
    std::string want(trimmedView(collapsedByteByByte(text), scratch));
    ASSERT_EQ(cleanText(text), want);
  }
}

}  // namespace
}  // namespace tidewire
