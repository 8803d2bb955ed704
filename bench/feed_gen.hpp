// Synthetic RSS 2.0 feeds for benchmarks: realistic item shapes (titles with
// character references, CDATA descriptions holding HTML with links, images,
// entities and the odd script block, long content:encoded bodies, several
// categories), generated deterministically from a seed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tidewire::bench {

// Each generator owns one xorshift state, and every random choice in rss, item, paragraph and
// sentence draws from it in a fixed order, so the same seed always yields the same document.
// Changing the order of any draw changes all the text after it.
class FeedGenerator {
 public:
  // A zero seed is replaced because xorshift keeps a zero state at zero forever, which would make
  // below always return 0 and every pick the first word.
  explicit FeedGenerator(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}

  /// An RSS document of at least `targetBytes` bytes.
  std::string rss(size_t targetBytes) {
    std::string out;
    // The slack is there because the loop stops only after an item has pushed the size past the
    // target, so the last item overshoots and the closing tags follow.
    out.reserve(targetBytes + 8192);
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n"
        "<channel>\n<title>Tidewire Bench Wire &amp; Daily</title>\n"
        "<link>https://wire.example/</link>\n<description>Synthetic news for benchmarks"
        "</description>\n<language>en-us</language>\n"
        "<atom:link href=\"https://wire.example/feed\" rel=\"self\" "
        "type=\"application/rss+xml\"/>\n";
    // Whole items are appended, numbered from 1, until the size reaches targetBytes. If the header
    // alone already meets the target (say targetBytes is 0), the document has no items.
    for (int n = 1; out.size() < targetBytes; ++n) item(out, n);
    out += "</channel>\n</rss>\n";
    return out;
  }

 private:
  // Xorshift64 with shifts 13, 7 and 17; a nonzero state never becomes zero.
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // Gives a value in [0, n); n must be nonzero or the modulo divides by zero.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  template <size_t N>
  std::string_view pick(const std::string_view (&words)[N]) {
    return words[below(N)];
  }

  static constexpr std::string_view kSubjects[] = {
      "Regulators", "Acme Corp",        "The Senate", "Investors", "Researchers", "Startups",
      "Chipmakers", "The central bank", "Retailers",  "Hospitals", "Airlines",    "Developers"};
  static constexpr std::string_view kVerbs[] = {"weigh", "announce", "probe",    "delay", "launch",
                                                "cut",   "expand",   "question", "back",  "reject"};
  static constexpr std::string_view kObjects[] = {
      "AI safety rules",    "a $2&#8239;billion deal", "new &#8220;open&#8221; models",
      "data-center plans",  "privacy settlement",      "Q3 earnings &amp; guidance",
      "chip export limits", "customer-support agents", "the merger",
      "price increases",    "cloud outage fallout"};
  static constexpr std::string_view kWords[] = {
      "market",   "policy",   "company",  "customers", "growth",     "analysts",
      "report",   "quarter",  "platform", "security",  "compliance", "workers",
      "launch",   "revenue",  "pilot",    "network",   "officials",  "statement",
      "industry", "software", "week",     "plans",     "system",     "users"};
  static constexpr std::string_view kCategories[] = {"Business", "Technology", "Policy", "AI",
                                                     "Markets",  "Security",   "Health", "Travel"};
  static constexpr std::string_view kAuthors[] = {
      "Jane O&#8217;Neil", "Ravi Patel", "Mar&iacute;a L&oacute;pez", "Chen Wei", "Sam Okafor"};

  // About one gap in nine between words is a comma instead of a space. The sentence always ends
  // with ". ", and a count of 0 gives only that.
  void sentence(std::string& out, size_t words) {
    for (size_t w = 0; w < words; ++w) {
      if (w) out += below(9) == 0 ? ", " : " ";
      out += pick(kWords);
    }
    out += ". ";
  }

  void paragraph(std::string& out) {
    out += "<p>";
    // below(3) gives 0..2, so a paragraph has 2 to 4 sentences; below(12) makes each sentence 8 to
    // 19 words.
    for (size_t s = 0, n = 2 + below(3); s < n; ++s) {
      sentence(out, 8 + below(12));
      // One sentence in four is followed by a link to a topic numbered 0 to 899.
      if (below(4) == 0)
        out += "<a href=\"https://wire.example/topic/" + std::to_string(below(900)) +
               "\" rel=\"noopener\">related coverage</a>&nbsp;";
    }
    out += "</p>";
  }

  // The item number n becomes the id shared by the title, link, guid, image name and script call,
  // so ids are unique within a document.
  void item(std::string& out, int n) {
    const std::string id = std::to_string(n);
    out += "<item>\n<title>";
    out += pick(kSubjects);
    out += ' ';
    out += pick(kVerbs);
    out += ' ';
    out += pick(kObjects);
    out += " &#8212; update " + id + "</title>\n";
    out += "<link>https://wire.example/2026/05/story-" + id +
           "?utm_source=rss&amp;utm_medium=feed</link>\n";
    out += "<guid isPermaLink=\"false\">wire-" + id + "</guid>\n";
    // Hour 0..23 and minutes and seconds 0..59, each padded to two digits; the day is fixed.
    out += "<pubDate>Fri, 01 May 2026 " + two(below(24)) + ":" + two(below(60)) + ":" +
           two(below(60)) + " GMT</pubDate>\n";
    out += "<dc:creator><![CDATA[";
    out += pick(kAuthors);
    out += "]]></dc:creator>\n";
    // Gives 1 to 3 categories; each is picked independently, so an item can repeat a category.
    for (size_t c = 0, k = 1 + below(3); c < k; ++c) {
      out += "<category><![CDATA[";
      out += pick(kCategories);
      out += "]]></category>\n";
    }
    out += "<description><![CDATA[<figure><img src=\"https://img.example/" + id +
           ".jpg\" alt=\"\" width=\"640\" height=\"360\"/></figure>";
    paragraph(out);
    // One item in ten carries a script block inside the CDATA description.
    if (below(10) == 0)
      out += "<script type=\"text/javascript\">window.track && track('" + id + "');</script>";
    out +=
        "<p>The post appeared first on <a href=\"https://wire.example\">Bench Wire</a>.</p>]]>"
        "</description>\n";
    out += "<content:encoded><![CDATA[";
    // The body holds 3 to 7 paragraphs, and one item in six also gets a style block and an ad div.
    for (size_t p = 0, k = 3 + below(5); p < k; ++p) paragraph(out);
    if (below(6) == 0)
      out += "<style>.ad{display:none}</style><div class=\"ad\">Advertisement</div>";
    out += "]]></content:encoded>\n</item>\n";
  }

  // Pads a single digit with a leading zero: 7 gives "07" and 42 gives "42". Values of 100 or more
  // keep all their digits.
  static std::string two(size_t v) {
    std::string out(v < 10 ? 1 : 0, '0');
    return out += std::to_string(v);
  }

  uint64_t state_;
};

}  // namespace tidewire::bench
