/*
 * Tests the feed reader at three levels. feedItemDict turns one entry's raw fields into the shared
 * item layout, and parseFeed and parseFeedEntries walk RSS or Atom text into entries, stopping at
 * a limit where 0 means no limit. collectFeed and collectFeedEntries fetch a feed over HTTP or
 * from a local path and turn every failure into an error string with no items. Documents are built
 * inline from small helpers, then served by a loopback server or written into temporary files and
 * FIFOs. Results are compared through stringValue, numberValue and compact JSON, and ScopedSystem
 * supplies the environment and home directory.
 */
#include "sources/feeds.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "support/http_server.hpp"
#include "support/test_support.hpp"

namespace tidewire {
namespace {

using testing::compact;

using testing::LoopbackServer;
using testing::ScopedSystem;
using testing::TempDir;

// Collects each item's title so a test can compare whole lists or look at the last one.
std::vector<std::string> titles(const std::vector<Value>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(stringValue(item.get("title")));
  return out;
}

// Builds `count` RSS items, titled and linked by number starting at `from`, one item per line.
std::string rssItems(int count, int from = 1) {
  std::string out;
  for (int i = from; i < from + count; ++i) {
    out += "<item><title>Story " + std::to_string(i) + "</title><link>https://n.example/" +
           std::to_string(i) + "</link></item>\n";
  }
  return out;
}

// ---- Entries -------------------------------------------------------------------

TEST(FeedItemDict, BuildsTheItemObject) {
  ScopedSystem system;
  FeedFields fields{{"title", "A &amp; B"},
                    {"guid", " g-1 "},
                    {"description", "<p>Body</p>"},
                    {"pubdate", "Fri, 01 May 2026 10:00:00 GMT"},
                    {"source", "<b>Origin</b>"}};
  auto item = feedItemDict(fields, "Feed", "https://f.example/rss", 3);
  ASSERT_TRUE(item);
  EXPECT_EQ(
      compact(*item),
      R"({"author":null,"container":"Origin","engagement":{},"excerpt":"Body",)"
      R"("metadata":{"feed_position":3,"feed_title":"Feed","feed_url":"https://f.example/rss"},)"
      R"("published_at":"2026-05-01T10:00:00Z","source":"major_feed","title":"A \u0026 B",)"
      R"("url":"g-1"})");

  // An entry with a link but no text gives no item.
  EXPECT_FALSE(feedItemDict({{"link", "https://x"}}, "Feed", "f", 1));
  // Without a title, the first 120 characters of the 300-character summary become the title, and a
  // missing date gives a null published_at.
  auto untitled = feedItemDict({{"summary", std::string(300, 'w')}}, "Feed", "f", 1);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(stringValue(untitled->get("title")), std::string(120, 'w'));
  EXPECT_TRUE(untitled->get("published_at").isNull());
  // A source that strips to nothing falls back to the feed title as the container.
  auto blankSource = feedItemDict({{"title", "t"}, {"source", "<br>"}}, "Feed", "f", 1);
  EXPECT_EQ(stringValue(blankSource->get("container")), "Feed");
}

// ---- Walking documents ---------------------------------------------------------

TEST(ParseFeed, RSSChannel) {
  // The image element has its own title, which must not be taken for the channel title. The first
  // description is HTML inside CDATA with a script, and the second title holds an XML comment.
  const std::string rss = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel>
    <title>Example &amp; Co News</title>
    <link>https://news.example/</link>
    <image><title>Logo title is not the feed title</title></image>
    <item>
      <title>Acme recalls widgets</title>
      <link>https://news.example/acme</link>
      <description><![CDATA[<p>Acme said on <b>Friday</b>&nbsp;it would recall.</p><script>track()</script>]]></description>
      <pubDate>Fri, 01 May 2026 10:00:00 GMT</pubDate>
      <guid>https://news.example/?p=1</guid>
      <category>Business</category>
    </item>
    <item>
      <title>AT&amp;T <!-- note -->outage</title>
      <guid>https://news.example/?p=2</guid>
      <dc:creator>Reporter</dc:creator>
    </item>
    <item><title>Third</title><link>https://news.example/3</link></item>
  </channel>
</rss>)";
  auto items = parseFeed(rss, "https://news.example/rss", 15);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 3u);
  const Value& first = (*items)[0];
  EXPECT_EQ(stringValue(first.get("title")), "Acme recalls widgets");
  EXPECT_EQ(stringValue(first.get("url")), "https://news.example/acme");
  // Tags and the script's text are removed, and the closing tag after Friday leaves a blank.
  // &nbsp; becomes the UTF-8 bytes of U+00A0 instead of a plain space.
  EXPECT_EQ(stringValue(first.get("excerpt")), "Acme said on Friday \xc2\xa0it would recall.");
  EXPECT_EQ(stringValue(first.get("published_at")), "2026-05-01T10:00:00Z");
  // The container is the channel title with &amp; decoded.
  EXPECT_EQ(stringValue(first.get("container")), "Example & Co News");
  EXPECT_EQ(compact(first.get("metadata")),
            R"({"feed_position":1,"feed_title":"Example \u0026 Co News",)"
            R"("feed_url":"https://news.example/rss"})");
  // The comment splits the title into two pieces, "AT&T " and "outage", which are joined with a
  // single blank.
  EXPECT_EQ(stringValue((*items)[1].get("title")), "AT&T outage");
  // The guid stands in for the missing link.
  EXPECT_EQ(stringValue((*items)[1].get("url")), "https://news.example/?p=2");
  // Positions count kept items from 1 in document order.
  EXPECT_EQ(numberValue((*items)[2].get("metadata").get("feed_position")).value, 3);
}

TEST(ParseFeed, AtomFeed) {
  const std::string atom = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/">
  <title type="text">Atom Example</title>
  <id>urn:feed</id>
  <entry>
    <title>Primary</title>
    <media:title>Alt</media:title>
    <link rel="alternate" href="https://a.example/first"/>
    <link rel="related" HREF="https://a.example/second"/>
    <id>urn:entry:1</id>
    <updated>2026-04-30T08:00:00Z</updated>
    <summary>Short summary</summary>
    <content type="html">&lt;p&gt;Long &lt;em&gt;content&lt;/em&gt;&lt;/p&gt;</content>
  </entry>
  <entry>
    <id>urn:entry:2</id>
    <content type="html">&lt;div&gt;Only content&lt;/div&gt;</content>
    <published>2026-04-29</published>
    <updated>2026-04-30</updated>
  </entry>
</feed>)";
  auto items = parseFeed(atom, "atom.xml", 15);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  const Value& first = (*items)[0];
  // The entry title and the media:title are joined with a blank.
  EXPECT_EQ(stringValue(first.get("title")), "Primary Alt");
  // The URL comes from the second link, whose attribute is spelled HREF in capitals and whose rel
  // is related, not from the first link's alternate href.
  EXPECT_EQ(stringValue(first.get("url")), "https://a.example/second");
  // The summary is preferred over the longer content.
  EXPECT_EQ(stringValue(first.get("excerpt")), "Short summary");
  // With no published element, updated supplies the date.
  EXPECT_EQ(stringValue(first.get("published_at")), "2026-04-30T08:00:00Z");
  EXPECT_EQ(stringValue(first.get("container")), "Atom Example");
  const Value& second = (*items)[1];
  // With no title, the content's text with its markup removed becomes the title.
  EXPECT_EQ(stringValue(second.get("title")), "Only content");
  // With no link, the id becomes the URL.
  EXPECT_EQ(stringValue(second.get("url")), "urn:entry:2");
  // Here published wins over updated.
  EXPECT_EQ(stringValue(second.get("published_at")), "2026-04-29");
}

TEST(ParseFeed, TextPiecesJoinWithSingleBlanks) {
  // The title is split by CDATA, and a second title element follows. The description is split by a
  // comment and a processing instruction.
  const std::string doc =
      "<rss><channel><item>"
      "<title>Part one<![CDATA[ part two ]]>part three</title>"
      "<title>Second title element</title>"
      "<description>a<!-- c -->b<?pi x?>c</description>"
      "</item></channel></rss>";
  // A limit of 0 means no limit.
  auto items = parseFeed(doc, "f", 0);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  // Every text piece, including the blanks trimmed from the CDATA and the second title element,
  // joins the others with exactly one blank.
  EXPECT_EQ(stringValue((*items)[0].get("title")),
            "Part one part two part three Second title element");
  // The comment and the processing instruction each end a text piece, so a, b and c come out
  // separated by blanks.
  EXPECT_EQ(stringValue((*items)[0].get("excerpt")), "a b c");
}

TEST(ParseFeed, FeedTitleFallsBackToTheArgument) {
  // The channel has no title, so the feed argument stands in for it.
  auto items =
      parseFeed("<rss><channel>" + rssItems(1) + "</channel></rss>", "~/feeds/local.xml", 5);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(stringValue((*items)[0].get("container")), "~/feeds/local.xml");
  EXPECT_EQ(stringValue((*items)[0].get("metadata").get("feed_title")), "~/feeds/local.xml");
}

TEST(ParseFeed, EntriesWithoutTextDoNotUseAPosition) {
  // The first item has only a link, the second only a long description.
  const std::string doc =
      "<rss><channel>"
      "<item><link>https://x/1</link></item>"
      "<item><description>" +
      std::string(300, 'd') +
      "</description></item>"
      "<item><title>Kept</title></item>"
      "</channel></rss>";
  auto items = parseFeed(doc, "f", 15);
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 2u);
  // The link-only item is dropped and does not use up a position, so the description-only item
  // gets position 1.
  EXPECT_EQ(stringValue((*items)[0].get("title")), std::string(120, 'd'));
  EXPECT_EQ(numberValue((*items)[0].get("metadata").get("feed_position")).value, 1);
  EXPECT_EQ(numberValue((*items)[1].get("metadata").get("feed_position")).value, 2);
}

TEST(ParseFeed, StopsAtTheLimitWithoutReadingFurther) {
  const std::string head = "<rss><channel><title>T</title>";
  // Damage right after the 15th item goes unnoticed with limit 15...
  const std::string damaged =
      head + rssItems(15) + "<item><title>broken</titel>" + rssItems(24, 17);
  auto limited = parseFeed(damaged, "f", 15);
  ASSERT_TRUE(limited) << limited.error().message;
  EXPECT_EQ(limited->size(), 15u);
  EXPECT_EQ(titles(*limited).back(), "Story 15");
  // ...but not with a larger limit, and nothing collected is returned then.
  EXPECT_FALSE(parseFeed(damaged, "f", 30));

  // Forty well-formed items are cut to the limit of 15.
  auto forty = parseFeed(head + rssItems(40) + "</channel></rss>", "f", 15);
  ASSERT_TRUE(forty);
  EXPECT_EQ(forty->size(), 15u);
  // Limit 0 reads all 40.
  auto unlimited = parseFeed(head + rssItems(40) + "</channel></rss>", "f", 0);
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(unlimited->size(), 40u);
}

TEST(ParseFeed, EmptyDocumentHasNoEntries) {
  // Empty input, blanks and a declaration alone give an empty list, not an error.
  for (const char* doc : {"", "  \n", "<?xml version=\"1.0\"?>\n"}) {
    SCOPED_TRACE(doc);
    auto items = parseFeed(doc, "f", 15);
    ASSERT_TRUE(items) << items.error().message;
    EXPECT_TRUE(items->empty());
  }
}

// `levels` unclosed elements.
std::string nested(size_t levels) {
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += "<a>";
  return out;
}

TEST(ParseFeed, DeepButBoundedNestingIsRead) {
  std::string closing;
  // Closes the kMaxFeedDepth - 1 nested a elements. Together with rss the document reaches exactly
  // kMaxFeedDepth levels, which must still parse; the "nested too deep" case below opens one more
  // level.
  for (size_t i = 1; i < kMaxFeedDepth; ++i) closing += "</a>";
  auto items = parseFeed("<rss>" + nested(kMaxFeedDepth - 1) + closing + "</rss>", "f", 15);
  EXPECT_TRUE(items) << items.error().message;
}

TEST(ParseFeed, MalformedAndUnsafeDocumentsFail) {
  // Nine levels of ten-fold entity nesting. The expected reason names the first declaration,
  // "lol", so the parser refuses the declaration before any expansion happens.
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n"
      " <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
      " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
      " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
      " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
      " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
      "]>\n<rss><channel><item><title>&lol9;</title></item></channel></rss>";
  struct Case {
    std::string name;
    std::string doc;
    std::string reason;
  };
  // A well-formed document is still refused when it declares Latin-1. Any internal entity
  // declaration is refused whatever its size, and the external DTD does not supply nbsp. The HTML
  // fails on its unclosed br, and a truncated document is reported with a line.
  const Case cases[] = {
      {"latin-1 declared",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel>" + rssItems(1) +
           "</channel></rss>",
       "encoding \"ISO-8859-1\" declared"},
      {"unknown encoding declared", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss/>",
       "encoding"},
      {"undefined entity", "<rss><channel><item><title>a&nbsp;b</title></item></channel></rss>",
       "undefined entity"},
      {"undefined entity with external DTD",
       "<!DOCTYPE rss SYSTEM \"http://127.0.0.1:9/rss.dtd\"><rss><channel><item><title>a&nbsp;b"
       "</title></item></channel></rss>",
       "undefined entity \"nbsp\""},
      {"declared entity",
       "<!DOCTYPE rss [<!ENTITY who \"Acme\">]><rss><channel><item><title>&who;"
       "</title></item></channel></rss>",
       "entity declaration \"who\" not allowed"},
      {"entity bomb", laughs, "entity declaration \"lol\" not allowed"},
      {"mismatched tag", "<rss><channel><item><title>x</item></channel></rss>", "mismatched tag"},
      {"cut short", "<rss><channel>" + rssItems(2) + "<item><title>x", "line"},
      {"not xml", "<html><body><p>Hello<br></body></html>", "mismatched tag"},
      {"invalid utf-8", "<rss><channel><item><title>bad \xff byte</title></item></channel></rss>",
       "invalid token"},
      {"nested too deep", "<rss>" + nested(kMaxFeedDepth), "nested deeper than 1024 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto items = parseFeed(c.doc, "f", 15);
    ASSERT_FALSE(items) << items->size();
    // Every message starts with the line where parsing stopped.
    EXPECT_EQ(items.error().message.rfind("line ", 0), 0u) << items.error().message;
    EXPECT_NE(items.error().message.find(c.reason), std::string::npos) << items.error().message;
  }
}

// ---- Collecting -----------------------------------------------------------------

const std::string kSmallFeed =
    "<rss><channel><title>Served</title>" + rssItems(3) + "</channel></rss>";

TEST(CollectFeed, OverHTTP) {
  LoopbackServer server;
  server.reply("GET", "/rss", {200, kSmallFeed, "application/rss+xml", {}});
  server.reply("GET", "/gone", {404, std::string(400, 'n'), "text/plain", {}});
  server.reply("GET", "/html", {200, "<html><p>not a feed</html>", "text/html", {}});
  server.start();

  std::string url = server.url("/rss");
  // A limit of 2 keeps two of the three served items.
  auto got = collectFeed(url, 2);
  EXPECT_EQ(got.error, "");
  ASSERT_EQ(got.items.size(), 2u);
  // feed_url holds the URL exactly as it was given.
  EXPECT_EQ(stringValue(got.items[0].get("metadata").get("feed_url")), url);
  EXPECT_EQ(stringValue(got.items[0].get("container")), "Served");
  // The request sends kFeedAccept as its Accept header.
  EXPECT_EQ(server.requests().at(0).header("Accept"), kFeedAccept);

  std::string upper = "HTTP://" + url.substr(7);
  EXPECT_EQ(collectFeed(upper, 15).items.size(), 3u);

  auto gone = collectFeed(server.url("/gone"), 15);
  EXPECT_TRUE(gone.items.empty());
  // The 400-character body is cut to 300 characters in the error, after the "error: HTTP 404: "
  // prefix.
  EXPECT_EQ(gone.error, "error: HTTP 404: " + std::string(300, 'n'));

  auto html = collectFeed(server.url("/html"), 15);
  EXPECT_TRUE(html.items.empty());
  // An HTML page fails as XML, and the error keeps the parser's line.
  EXPECT_EQ(html.error.rfind("xml syntax error: line 1", 0), 0u) << html.error;

  // The unclosed bracket in the host makes the URL itself fail to parse.
  auto unparsable = collectFeed("http://[::1/feed", 15);
  EXPECT_EQ(unparsable.error.rfind("url error: parse", 0), 0u) << unparsable.error;
}

TEST(CollectFeed, LocalInputsAreBoundedWhateverTheirKind) {
  ScopedSystem system;
  // Caps bodies at 65536 bytes; the next check shows the cap also applies to local paths.
  system.setEnv("TIDEWIRE_MAX_BODY_BYTES", "65536");
  // /dev/zero has no end, so only the byte cap ends the read. The error names both the cap and the
  // variable that raises it.
  auto zero = collectFeed("/dev/zero", 15);
  EXPECT_TRUE(zero.items.empty());
  EXPECT_EQ(zero.error,
            "path error: read /dev/zero: file exceeds 65536 bytes (raise TIDEWIRE_MAX_BODY_BYTES "
            "to allow more)");
}

TEST(CollectFeed, FromLocalFiles) {
  ScopedSystem system;
  TempDir work;
  // Relative paths resolve against TIDEWIRE_WORKDIR, which is where rel/feed.xml is written.
  system.setEnv("TIDEWIRE_WORKDIR", work.path());
  const std::string home = system.home();
  std::filesystem::create_directories(home + "/feeds");
  std::ofstream(home + "/feeds/local.xml") << kSmallFeed;
  work.write("rel/feed.xml", kSmallFeed);

  // The tilde expands to the test's home directory, but feed_url keeps the unexpanded form.
  auto fromHome = collectFeed("~/feeds/local.xml", 15);
  EXPECT_EQ(fromHome.error, "");
  ASSERT_EQ(fromHome.items.size(), 3u);
  EXPECT_EQ(stringValue(fromHome.items[0].get("metadata").get("feed_url")), "~/feeds/local.xml");

  auto relative = collectFeed("rel/feed.xml", 1);
  EXPECT_EQ(relative.error, "");
  EXPECT_EQ(relative.items.size(), 1u);

  // The error for a missing file names the expanded path.
  auto missing = collectFeed("~/feeds/none.xml", 15);
  EXPECT_TRUE(missing.items.empty());
  EXPECT_EQ(missing.error.rfind("path error: ", 0), 0u) << missing.error;
  EXPECT_NE(missing.error.find(home + "/feeds/none.xml"), std::string::npos) << missing.error;
}

// A local file is read straight into the parser: whatever it holds, it must
// give what the same text gives when parsed from memory, and a pipe (no size
// up front) must read the same as a file.
TEST(CollectFeed, LocalFilesReadLikeTheirText) {
  ScopedSystem system;
  TempDir work;
  struct Case {
    std::string name;
    std::string doc;
    int limit;
  };
  const Case cases[] = {
      {"small feed", kSmallFeed, 15},
      {"limited", kSmallFeed, 2},
      {"empty", "", 15},
      {"blank", " \n", 15},
      {"not xml", "<html><p>Hello<br></html>", 15},
      {"cut short", "<rss><channel>" + rssItems(2) + "<item><title>x", 15},
      {"cut short after the limit", "<rss><channel>" + rssItems(2) + "<item><title>x", 2},
      {"large", "<rss><channel><title>Big</title>" + rssItems(3000) + "</channel></rss>", 0},
  };
  // Compares the parsed entry fields and the error, not built items.
  auto expectSame = [](const FeedEntries& got, const FeedEntries& want) {
    EXPECT_EQ(got.error, want.error);
    ASSERT_EQ(got.entries.size(), want.entries.size());
    for (size_t i = 0; i < got.entries.size(); ++i) {
      EXPECT_EQ(got.entries[i].title, want.entries[i].title) << i;
      EXPECT_EQ(got.entries[i].url, want.entries[i].url) << i;
      EXPECT_EQ(got.entries[i].container, want.entries[i].container) << i;
      EXPECT_EQ(got.entries[i].position, want.entries[i].position) << i;
    }
  };
  // Mirrors the error prefix collectFeedEntries puts on parse failures, so errors compare equal
  // too.
  auto parsedFromMemory = [](const Case& c, const std::string& feed) {
    auto parsed = parseFeedEntries(c.doc, feed, c.limit);
    if (!parsed) return FeedEntries{{}, "xml syntax error: " + parsed.error().message};
    return FeedEntries{std::move(*parsed), ""};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is passed as the feed name on both sides, so containers taken from it match.
    const std::string path = work.write(c.name + ".xml", c.doc);
    expectSame(collectFeedEntries(path, c.limit), parsedFromMemory(c, path));

    const std::string pipe = work.file(c.name + ".fifo");
    // A FIFO reports no size up front, unlike the file above.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
    // thread while collectFeedEntries reads. It is joined only after the read finishes.
    std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << c.doc; });
    FeedEntries fromPipe = collectFeedEntries(pipe, c.limit);
    writer.join();
    expectSame(fromPipe, parsedFromMemory(c, pipe));
  }
}

}  // namespace
}  // namespace tidewire
