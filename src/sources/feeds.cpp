#include "sources/feeds.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include <expat.h>

#include "base/core/ascii.hpp"
#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"
#include "base/time/time.hpp"

namespace tidewire {
namespace {

// ---- HTML character references ----------------------------------------------

struct HtmlEntity {
  const char* name;
  char32_t first;
  char32_t second;
};

#include "sources/html_entities.inc"

const HtmlEntity* findEntity(std::string_view name) {
  const HtmlEntity* end = std::end(kHtmlEntities);
  const HtmlEntity* it = std::lower_bound(
      std::begin(kHtmlEntities), end, name,
      [](const HtmlEntity& e, std::string_view n) { return std::string_view(e.name) < n; });
  return it != end && std::string_view(it->name) == name ? it : nullptr;
}

// Numeric references to the C1 range mean the Windows-1252 characters.
constexpr char32_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendUTF8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// "&#65;", "&#x41;": s starts at the '&'. Returns the bytes consumed, 0 when
// this is no reference (the '&' is then literal).
size_t decodeNumericRef(std::string_view s, std::string& out) {
  if (s.size() <= 3) return 0;
  size_t i = 2;
  bool hex = s[i] == 'x' || s[i] == 'X';
  if (hex) ++i;
  const size_t digitsStart = i;
  int64_t x = 0;
  while (i < s.size()) {
    int d = hex ? hexDigitValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) break;
    x = std::min<int64_t>(x * (hex ? 16 : 10) + d, 0x110000);  // saturate past the last code point
    ++i;
  }
  bool semicolon = i < s.size() && s[i] == ';';
  // "&#x;" counts as a reference (to U+FFFD); "&#;" and "&#q" do not.
  if (i == digitsStart && !(hex && semicolon)) return 0;
  if (semicolon) ++i;
  char32_t c = static_cast<char32_t>(x);
  if (c >= 0x80 && c <= 0x9F) {
    c = kWindows1252[c - 0x80];
  } else if (c == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    c = 0xFFFD;
  }
  appendUTF8(out, c);
  return i;
}

// "&amp;", "&eacute", "&notit;": s starts at the '&'. Returns bytes consumed.
size_t decodeNamedRef(std::string_view s, std::string& out) {
  size_t i = 1;
  while (i < s.size() && isASCIIAlnum(s[i])) ++i;
  if (i < s.size() && s[i] == ';') ++i;
  std::string_view name = s.substr(1, i - 1);
  if (name.empty()) {
    out.push_back('&');
    return 1;
  }
  if (const HtmlEntity* e = findEntity(name)) {
    appendUTF8(out, e->first);
    if (e->second != 0) appendUTF8(out, e->second);
    return i;
  }
  // Legacy names are recognised as a prefix of a longer run ("&notit;" is "¬it;").
  size_t maxLen = std::min(name.size() - 1, kLongestEntityWithoutSemicolon);
  for (size_t j = maxLen; j > 1; --j) {
    const HtmlEntity* e = findEntity(name.substr(0, j));
    if (e != nullptr && e->second == 0) {
      appendUTF8(out, e->first);
      return j + 1;
    }
  }
  out.append(s.substr(0, i));
  return i;
}

// ---- Markup removal ----------------------------------------------------------

bool startsWithFold(std::string_view s, size_t at, std::string_view lowerPrefix) {
  if (s.size() - at < lowerPrefix.size()) return false;
  for (size_t k = 0; k < lowerPrefix.size(); ++k) {
    char c = s[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[k]) return false;
  }
  return true;
}

// Finds the next occurrence of a needle (ASCII case ignored) for positions
// that only move forward, reusing the last answer so a scan stays linear
// even when the needle never comes.
class ForwardFinder {
 public:
  explicit ForwardFinder(std::string_view lowerNeedle) : needle_(lowerNeedle) {}

  size_t find(std::string_view s, size_t from) {
    if (searched_ && (found_ == std::string_view::npos || found_ >= from)) return found_;
    searched_ = true;
    found_ = std::string_view::npos;
    for (size_t i = from; i < s.size(); ++i) {
      const void* hit = std::memchr(s.data() + i, needle_[0], s.size() - i);
      if (hit == nullptr) break;
      i = static_cast<const char*>(hit) - s.data();
      if (startsWithFold(s, i, needle_)) {
        found_ = i;
        break;
      }
    }
    return found_;
  }

 private:
  std::string_view needle_;
  bool searched_ = false;
  size_t found_ = std::string_view::npos;
};

// Replaces every script or style block (opening tag to the first matching
// closing tag, any case, across lines) by one blank, compacting in place.
void removeScriptAndStyle(std::string& text) {
  struct Block {
    std::string_view open;
    std::string_view close;
    ForwardFinder closeFinder;
  };
  Block blocks[] = {{"<script", "</script>", ForwardFinder("</script>")},
                    {"<style", "</style>", ForwardFinder("</style>")}};
  ForwardFinder gtFinder(">");
  const std::string_view s = text;
  char* out = text.data();
  size_t written = 0;
  size_t copied = 0;  // input before this has been written out
  size_t i = 0;
  while (i < s.size()) {
    const void* lt = std::memchr(s.data() + i, '<', s.size() - i);
    if (lt == nullptr) break;
    i = static_cast<const char*>(lt) - s.data();
    size_t matchEnd = std::string_view::npos;
    for (Block& b : blocks) {
      if (!startsWithFold(s, i, b.open)) continue;
      size_t gt = gtFinder.find(s, i + b.open.size());
      if (gt == std::string_view::npos) break;
      size_t close = b.closeFinder.find(s, gt + 1);
      if (close != std::string_view::npos) matchEnd = close + b.close.size();
      break;
    }
    if (matchEnd == std::string_view::npos) {
      ++i;
      continue;
    }
    std::memmove(out + written, s.data() + copied, i - copied);
    written += i - copied;
    out[written++] = ' ';
    copied = i = matchEnd;
  }
  if (copied == 0) return;
  std::memmove(out + written, s.data() + copied, s.size() - copied);
  text.resize(written + s.size() - copied);
}

// Byte classes for the tag and white space pass.
enum : uint8_t { kPlain = 0, kSpace = 1, kOpen = 2 };

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (char c : {' ', '\t', '\n', '\f', '\r'}) classes[static_cast<unsigned char>(c)] = kSpace;
  classes['<'] = kOpen;
  return classes;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

// Replaces every tag by a blank and collapses white space runs into one
// blank, dropping blanks at both ends; compacts in place in one pass.
void stripTagsAndCollapse(std::string& text) {
  const size_t n = text.size();
  char* buf = text.data();
  size_t w = 0;
  bool pendingBlank = false;
  size_t nextGt = 0;  // the next '>' at or after the scan position; npos when none
  bool gtKnown = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = buf[i];
    const uint8_t kind = kByteClass[static_cast<unsigned char>(c)];
    if (kind == kSpace) {
      pendingBlank = true;
      continue;
    }
    if (kind == kOpen) {
      if (!gtKnown || (nextGt != std::string::npos && nextGt <= i)) {
        const void* gt = std::memchr(buf + i + 1, '>', n - i - 1);
        nextGt = gt == nullptr ? std::string::npos : static_cast<const char*>(gt) - buf;
        gtKnown = true;
      }
      if (nextGt != std::string::npos && nextGt > i + 1) {
        pendingBlank = true;
        i = nextGt;
        continue;
      }
      // A '<' that opens no tag is plain text.
    }
    if (pendingBlank) {
      if (w > 0) buf[w++] = ' ';
      pendingBlank = false;
    }
    buf[w++] = c;
  }
  text.resize(w);
}

// Trims white space; the common ASCII case without allocating.
std::string_view trimView(std::string_view s, std::string& scratch) {
  while (!s.empty() && isASCIISpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isASCIISpace(s.back())) s.remove_suffix(1);
  bool unicodeEdge = !s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 ||
                                    static_cast<unsigned char>(s.back()) >= 0x80);
  if (!unicodeEdge) return s;
  scratch = trim(s);
  return scratch;
}

// ---- Entries -------------------------------------------------------------------

// The entry fields the item builder reads; other elements are not kept.
enum Field : uint8_t {
  kTitle,
  kLink,
  kGuid,
  kId,
  kDescription,
  kSummary,
  kContent,
  kSource,
  kPubDate,
  kPublished,
  kUpdated,
  kFieldCount,
};

constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "title",   "link",   "guid",    "id",        "description", "summary",
    "content", "source", "pubdate", "published", "updated",
};

using EntryFields = std::array<std::string, kFieldCount>;

std::string_view firstNonEmpty(std::initializer_list<std::string_view> texts,
                               std::string& scratch) {
  for (std::string_view t : texts) {
    std::string_view trimmed = trimView(t, scratch);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

// What every item of one feed shares: the feed title, its cleaned form (the
// usual container) and an item with the constant members already set, which
// is copied for each entry instead of building the object member by member.
struct FeedContext {
  std::string feedTitle;
  std::string cleanFeedTitle;
  Value prototype;
};

FeedContext makeFeedContext(const std::string& feedTitle, const std::string& feed) {
  Value metadata{Object{}};
  metadata["feed_position"] = 0;
  metadata["feed_title"] = feedTitle;
  metadata["feed_url"] = feed;
  Value item{Object{}};
  item["author"] = Value();
  item["container"] = "";
  item["engagement"] = Value(Object{});
  item["excerpt"] = "";
  item["metadata"] = std::move(metadata);
  item["published_at"] = Value();
  item["source"] = "major_feed";
  item["title"] = "";
  item["url"] = "";
  return FeedContext{feedTitle, cleanText(feedTitle), std::move(item)};
}

std::optional<Value> buildItem(const EntryFields& f, const FeedContext& context, int position) {
  std::string scratch;
  std::string title = cleanText(f[kTitle]);
  std::string excerpt =
      cleanText(firstNonEmpty({f[kDescription], f[kSummary], f[kContent]}, scratch));
  if (title.empty()) {
    if (excerpt.empty()) return std::nullopt;
    title = excerpt.substr(0, 120);
  }
  std::string_view source = firstNonEmpty({f[kSource]}, scratch);
  std::string container = source.empty() ? context.cleanFeedTitle : cleanText(source);
  if (container.empty()) container = context.feedTitle;

  Value item = context.prototype;
  Object& members = item.object();
  *members.find("title") = std::move(title);
  *members.find("url") = std::string(firstNonEmpty({f[kLink], f[kGuid], f[kId]}, scratch));
  *members.find("container") = std::move(container);
  std::string_view date = firstNonEmpty({f[kPubDate], f[kPublished], f[kUpdated]}, scratch);
  if (!date.empty()) {
    std::string published = normalizeLooseDate(date);
    if (!published.empty()) *members.find("published_at") = std::move(published);
  }
  *members.find("excerpt") = std::move(excerpt);
  *members.find("metadata")->object().find("feed_position") = position;
  return item;
}

// ---- The streaming walker -----------------------------------------------------

// What an open element means to the walker.
enum class Kind : uint8_t { Other, Entry, Field };

struct OpenElement {
  Kind kind;
  Field field;
};

bool equalsFold(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && startsWithFold(a, 0, lower);
}

/// The local part of a qualified name ("media:title" -> "title").
std::string_view localName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  if (name.find(':', colon + 1) != std::string_view::npos) return name;
  return name.substr(colon + 1);
}

bool hasNonASCII(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

OpenElement classify(std::string_view qualified) {
  std::string_view local = localName(qualified);
  std::string lowered;
  if (hasNonASCII(local)) {  // rare: element names outside ASCII
    lowered = toLower(local);
    local = lowered;
  }
  if (equalsFold(local, "item") || equalsFold(local, "entry")) return {Kind::Entry, kTitle};
  for (size_t k = 0; k < kFieldCount; ++k) {
    if (equalsFold(local, kFieldNames[k])) return {Kind::Field, static_cast<Field>(k)};
  }
  return {Kind::Other, kTitle};
}

// Expat takes at most INT_MAX bytes per call.
constexpr size_t kMaxParsePiece = size_t{1} << 30;

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};
using ParserHandle = std::unique_ptr<XML_ParserStruct, ParserDeleter>;

class FeedWalker {
 public:
  FeedWalker(const std::string& feed, int limit) : feed_(feed), feedTitle_(feed), limit_(limit) {}

  Result<std::vector<Value>> run(std::string_view document);

 private:
  static void onStart(void* self, const XML_Char* name, const XML_Char** attrs);
  static void onEnd(void* self, const XML_Char* name);
  static void onText(void* self, const XML_Char* s, int len);
  static void onBoundary(void* self) { static_cast<FeedWalker*>(self)->flushText(); }
  static void onComment(void* self, const XML_Char*) { onBoundary(self); }
  static void onInstruction(void* self, const XML_Char*, const XML_Char*) { onBoundary(self); }
  static void onXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding, int);
  static void onEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int,
                           const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*);
  static void onSkippedEntity(void* self, const XML_Char* name, int);

  void start(const char* name, const char** attrs);
  void end();
  void flushText();
  void updateCollecting();
  void stopWithError(std::string message);
  void stopDone() {
    done_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  Error positionedError(const std::string& reason) const;

  const std::string& feed_;
  std::string feedTitle_;
  std::optional<FeedContext> context_;
  int limit_;
  int kept_ = 0;
  XML_Parser parser_ = nullptr;
  std::vector<OpenElement> stack_;
  bool inEntry_ = false;
  bool collecting_ = false;
  bool sawElement_ = false;
  bool done_ = false;
  std::optional<std::string> error_;
  EntryFields fields_;
  std::string text_;
  std::string scratch_;
  std::vector<Value> records_;
};

void FeedWalker::onStart(void* self, const XML_Char* name, const XML_Char** attrs) {
  static_cast<FeedWalker*>(self)->start(name, attrs);
}

void FeedWalker::onEnd(void* self, const XML_Char*) {
  static_cast<FeedWalker*>(self)->end();
}

void FeedWalker::onText(void* self, const XML_Char* s, int len) {
  auto* walker = static_cast<FeedWalker*>(self);
  if (walker->collecting_) walker->text_.append(s, static_cast<size_t>(len));
}

void FeedWalker::onXmlDecl(void* self, const XML_Char*, const XML_Char* encoding, int) {
  if (encoding != nullptr && !equalsFold(encoding, "utf-8")) {
    static_cast<FeedWalker*>(self)->stopWithError(
        fmt::format("encoding {} declared; only UTF-8 is supported", quoteGo(encoding)));
  }
}

// Entity declarations are refused outright: feeds never need them, and
// refusing them rules out expansion attacks ("billion laughs") and keeps the
// known entities to the five predefined ones.
void FeedWalker::onEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int,
                              const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<FeedWalker*>(self)->stopWithError(
      fmt::format("entity declaration {} not allowed", quoteGo(name)));
}

void FeedWalker::onSkippedEntity(void* self, const XML_Char* name, int) {
  static_cast<FeedWalker*>(self)->stopWithError(fmt::format("undefined entity {}", quoteGo(name)));
}

void FeedWalker::stopWithError(std::string message) {
  if (!error_) error_ = positionedError(message).message;
  XML_StopParser(parser_, XML_FALSE);
}

Error FeedWalker::positionedError(const std::string& reason) const {
  return Error{fmt::format("line {}, column {}: {}", XML_GetCurrentLineNumber(parser_),
                           XML_GetCurrentColumnNumber(parser_) + 1, reason)};
}

void FeedWalker::updateCollecting() {
  if (stack_.empty()) {
    collecting_ = false;
  } else if (inEntry_) {
    collecting_ = stack_.back().kind == Kind::Field;
  } else {
    collecting_ =
        stack_.back().kind == Kind::Field && stack_.back().field == kTitle && feedTitle_ == feed_;
  }
}

void FeedWalker::flushText() {
  if (text_.empty()) return;
  std::string_view piece = trimView(text_, scratch_);
  if (!piece.empty() && !stack_.empty() && stack_.back().kind == Kind::Field) {
    Field field = stack_.back().field;
    if (inEntry_) {
      std::string& value = fields_[field];
      if (!value.empty()) value.push_back(' ');
      value.append(piece);
    } else if (field == kTitle && feedTitle_ == feed_) {
      // The first channel or feed title replaces the feed argument.
      feedTitle_ = cleanText(piece);
    }
  }
  text_.clear();
}

void FeedWalker::start(const char* name, const char** attrs) {
  flushText();
  sawElement_ = true;
  if (stack_.size() >= kMaxFeedDepth) {
    return stopWithError(fmt::format("elements nested deeper than {} levels", kMaxFeedDepth));
  }
  OpenElement element = classify(name);
  stack_.push_back(element);
  if (element.kind == Kind::Entry) {
    for (std::string& f : fields_) f.clear();
    inEntry_ = true;
  } else if (inEntry_ && element.kind == Kind::Field && element.field == kLink) {
    for (const char** a = attrs; a[0] != nullptr; a += 2) {
      if (equalsFold(localName(a[0]), "href")) fields_[kLink] = a[1];
    }
  }
  updateCollecting();
}

void FeedWalker::end() {
  flushText();
  // Expat has checked that the end tag matches the open element.
  if (inEntry_ && !stack_.empty() && stack_.back().kind == Kind::Entry) {
    if (!context_ || context_->feedTitle != feedTitle_)
      context_ = makeFeedContext(feedTitle_, feed_);
    if (auto item = buildItem(fields_, *context_, kept_ + 1)) {
      records_.push_back(std::move(*item));
      ++kept_;
      if (limit_ > 0 && kept_ >= limit_) stopDone();
    }
    inEntry_ = false;
  }
  if (!stack_.empty()) stack_.pop_back();
  // Nothing after the root element can add entries.
  if (stack_.empty()) stopDone();
  updateCollecting();
}

Result<std::vector<Value>> FeedWalker::run(std::string_view document) {
  ParserHandle parser(XML_ParserCreate("UTF-8"));
  if (!parser) return fail("cannot create XML parser");
  parser_ = parser.get();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &FeedWalker::onStart, &FeedWalker::onEnd);
  XML_SetCharacterDataHandler(parser_, &FeedWalker::onText);
  XML_SetCdataSectionHandler(parser_, &FeedWalker::onBoundary, &FeedWalker::onBoundary);
  XML_SetCommentHandler(parser_, &FeedWalker::onComment);
  XML_SetProcessingInstructionHandler(parser_, &FeedWalker::onInstruction);
  XML_SetXmlDeclHandler(parser_, &FeedWalker::onXmlDecl);
  XML_SetEntityDeclHandler(parser_, &FeedWalker::onEntityDecl);
  XML_SetSkippedEntityHandler(parser_, &FeedWalker::onSkippedEntity);

  // The document is already in memory: hand it over whole. Expat re-scans a
  // token that spans two pieces from its start, so small slices make one
  // huge attribute or text run quadratic; only documents past what one call
  // takes are split, into pieces so large that re-scans cannot add up.
  size_t offset = 0;
  do {
    size_t n = std::min(kMaxParsePiece, document.size() - offset);
    bool last = offset + n == document.size();
    XML_Status status = XML_Parse(parser_, document.data() + offset, static_cast<int>(n),
                                  last ? XML_TRUE : XML_FALSE);
    offset += n;
    if (status != XML_STATUS_OK) {
      if (done_) return std::move(records_);
      if (error_) return fail(Error{*error_});
      XML_Error code = XML_GetErrorCode(parser_);
      // A document without any element holds no entries (like an empty body).
      if (code == XML_ERROR_NO_ELEMENTS && !sawElement_) return std::move(records_);
      return fail(positionedError(XML_ErrorString(code)));
    }
    if (done_) return std::move(records_);
  } while (offset < document.size());
  return std::move(records_);
}

/// The items of a feed document, or the parse error as a source error.
SourceItems feedItems(std::string_view document, const std::string& feed, int limit) {
  auto records = parseFeed(document, feed, limit);
  if (!records) return {{}, "xml syntax error: " + records.error().message};
  return {std::move(*records), ""};
}

}  // namespace

// ---- Public functions -------------------------------------------------------------

std::string unescapeHTML(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(copied, amp - copied));
    std::string_view rest = text.substr(amp);
    size_t used = 0;
    if (rest.size() > 1 && rest[1] == '#')
      used = decodeNumericRef(rest, out);
    else if (rest.size() > 1)
      used = decodeNamedRef(rest, out);
    if (used == 0) {
      out.push_back('&');
      used = 1;
    }
    copied = amp + used;
    amp = text.find('&', copied);
  }
  out.append(text.substr(copied));
  return out;
}

std::string cleanText(std::string_view text) {
  std::string out = unescapeHTML(text);
  if (out.find('<') != std::string::npos) removeScriptAndStyle(out);
  stripTagsAndCollapse(out);
  // Runs of ASCII blanks are gone; other white space may still edge the text.
  std::string scratch;
  std::string_view trimmed = trimView(out, scratch);
  if (trimmed.size() != out.size()) return std::string(trimmed);
  return out;
}

std::optional<Value> feedItemDict(const FeedFields& fields, const std::string& feedTitle,
                                  const std::string& feed, int position) {
  EntryFields entry;
  for (size_t k = 0; k < kFieldCount; ++k) {
    auto it = fields.find(std::string(kFieldNames[k]));
    if (it != fields.end()) entry[k] = it->second;
  }
  return buildItem(entry, makeFeedContext(feedTitle, feed), position);
}

Result<std::vector<Value>> parseFeed(std::string_view document, const std::string& feed,
                                     int limit) {
  FeedWalker walker(feed, limit);
  return walker.run(document);
}

SourceItems collectFeed(const std::string& feed, int limit) {
  bool isURL = startsWith(asciiLower(feed.substr(0, 8)), "http://") ||
               startsWith(asciiLower(feed.substr(0, 8)), "https://");
  if (isURL) {
    // The body counts against the budget of bodies in flight until parsed.
    auto body = httpGetBodyDetailed(feed, {{"Accept", kFeedAccept}}, std::chrono::seconds(20));
    if (!body) return {{}, body.error().describe()};
    return feedItems(body->text(), feed, limit);
  }
  auto data = readFile(expandPath(feed));
  if (!data) return {{}, "path error: " + data.error().message};
  return feedItems(*data, feed, limit);
}

}  // namespace tidewire
