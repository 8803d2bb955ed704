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
#include "sources/html_text.hpp"

namespace tidewire {
namespace {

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
    std::string_view trimmed = trimmedView(t, scratch);
    if (!trimmed.empty()) return trimmed;
  }
  return {};
}

// What every entry of one feed shares: the feed title and its cleaned form
// (the usual container).
struct FeedContext {
  std::string feedTitle;
  std::string cleanFeedTitle;
};

FeedContext makeFeedContext(const std::string& feedTitle) {
  return FeedContext{feedTitle, cleanText(feedTitle)};
}

/// The entry of one item's fields; `work` is a buffer for cleaning texts.
std::optional<FeedEntry> buildEntry(const EntryFields& f, const FeedContext& context,
                                    const std::string& feed, int position, std::string& work) {
  std::string scratch;
  FeedEntry entry;
  entry.title = cleanText(f[kTitle], work);
  entry.excerpt =
      cleanText(firstNonEmpty({f[kDescription], f[kSummary], f[kContent]}, scratch), work);
  if (entry.title.empty()) {
    if (entry.excerpt.empty()) return std::nullopt;
    entry.title = entry.excerpt.substr(0, 120);
  }
  std::string_view source = firstNonEmpty({f[kSource]}, scratch);
  entry.container = source.empty() ? context.cleanFeedTitle : cleanText(source, work);
  if (entry.container.empty()) entry.container = context.feedTitle;
  entry.url = std::string(firstNonEmpty({f[kLink], f[kGuid], f[kId]}, scratch));
  std::string_view date = firstNonEmpty({f[kPubDate], f[kPublished], f[kUpdated]}, scratch);
  if (!date.empty()) entry.publishedAt = normalizeLooseDate(date);
  entry.feedTitle = context.feedTitle;
  entry.feedURL = feed;
  entry.position = position;
  return entry;
}

// ---- The streaming walker -----------------------------------------------------

// What an open element means to the walker.
enum class Kind : uint8_t { Other, Entry, Field };

struct OpenElement {
  Kind kind;
  Field field;
};

/// Whether a name equals a lower-case ASCII name, ASCII case ignored. Kept
/// here, inline, since every element start compares its name with each field.
bool equalsFold(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    char c = name[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[k]) return false;
  }
  return true;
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

// The elements the walker tells apart, grouped by the size of their names:
// each element start compares its name with the few of its own size.
struct KnownElement {
  std::string_view name;
  OpenElement element;
};

constexpr size_t kLongestKnownName = 11;  // "description"
constexpr size_t kMostKnownOfOneSize = 4;
using KnownOfOneSize = std::array<KnownElement, kMostKnownOfOneSize>;

constexpr std::array<KnownOfOneSize, kLongestKnownName + 1> kKnownBySize = [] {
  std::array<KnownOfOneSize, kLongestKnownName + 1> bySize{};
  std::array<size_t, kLongestKnownName + 1> counts{};
  auto add = [&](std::string_view name, OpenElement element) {
    bySize[name.size()][counts[name.size()]++] = {name, element};
  };
  add("item", {Kind::Entry, kTitle});
  add("entry", {Kind::Entry, kTitle});
  for (size_t k = 0; k < kFieldCount; ++k) {
    add(kFieldNames[k], {Kind::Field, static_cast<Field>(k)});
  }
  return bySize;
}();

OpenElement classify(std::string_view qualified) {
  std::string_view local = localName(qualified);
  std::string lowered;
  if (hasNonASCII(local)) {  // rare: element names outside ASCII
    lowered = toLower(local);
    local = lowered;
  }
  if (local.size() >= kKnownBySize.size()) return {Kind::Other, kTitle};
  for (const KnownElement& known : kKnownBySize[local.size()]) {
    if (known.name.empty()) break;
    if (equalsFold(local, known.name)) return known.element;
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

  Result<std::vector<FeedEntry>> run(std::string_view document);
  /// Reads a local file whole straight into the parser's own buffer, so its
  /// bytes are copied once (by the kernel), then walks it. A file that cannot
  /// be read whole gives a path error and no entries, as if never parsed.
  /// REQUIRES: file.sizeHint() < kMaxParsePiece.
  FeedEntries runFile(InputFile& file);

 private:
  bool createParser();
  /// Hands the parser its next piece (already in its buffer when `inPlace`);
  /// the walk's result once it is over, nothing while it goes on.
  std::optional<Result<std::vector<FeedEntry>>> parsePiece(const char* data, size_t size,
                                                           bool last, bool inPlace);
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
  /// Ends a run of text: every element start and end asks, and most find
  /// nothing to do, so that check stays inline.
  void flushText() {
    if (!text_.empty()) takeText();
  }
  void takeText();
  void updateCollecting();
  void stopWithError(std::string message);
  void stopDone() {
    done_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  Error positionedError(const std::string& reason) const;

  ParserHandle parserHandle_;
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
  std::string cleanWork_;
  std::vector<FeedEntry> records_;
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

void FeedWalker::takeText() {
  std::string_view piece = trimmedView(text_, scratch_);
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
      context_ = makeFeedContext(feedTitle_);
    if (auto item = buildEntry(fields_, *context_, feed_, kept_ + 1, cleanWork_)) {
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

bool FeedWalker::createParser() {
  parserHandle_.reset(XML_ParserCreate("UTF-8"));
  if (!parserHandle_) return false;
  parser_ = parserHandle_.get();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &FeedWalker::onStart, &FeedWalker::onEnd);
  XML_SetCharacterDataHandler(parser_, &FeedWalker::onText);
  XML_SetCdataSectionHandler(parser_, &FeedWalker::onBoundary, &FeedWalker::onBoundary);
  XML_SetCommentHandler(parser_, &FeedWalker::onComment);
  XML_SetProcessingInstructionHandler(parser_, &FeedWalker::onInstruction);
  XML_SetXmlDeclHandler(parser_, &FeedWalker::onXmlDecl);
  XML_SetEntityDeclHandler(parser_, &FeedWalker::onEntityDecl);
  XML_SetSkippedEntityHandler(parser_, &FeedWalker::onSkippedEntity);
  return true;
}

std::optional<Result<std::vector<FeedEntry>>> FeedWalker::parsePiece(const char* data,
                                                                     size_t size, bool last,
                                                                     bool inPlace) {
  const XML_Bool isFinal = last ? XML_TRUE : XML_FALSE;
  XML_Status status = inPlace ? XML_ParseBuffer(parser_, static_cast<int>(size), isFinal)
                              : XML_Parse(parser_, data, static_cast<int>(size), isFinal);
  if (done_ || (status == XML_STATUS_OK && last)) return std::move(records_);
  if (status == XML_STATUS_OK) return std::nullopt;
  if (error_) return fail(Error{*error_});
  XML_Error code = XML_GetErrorCode(parser_);
  // A document without any element holds no entries (like an empty body).
  if (code == XML_ERROR_NO_ELEMENTS && !sawElement_) return std::move(records_);
  return fail(positionedError(XML_ErrorString(code)));
}

Result<std::vector<FeedEntry>> FeedWalker::run(std::string_view document) {
  if (!createParser()) return fail("cannot create XML parser");
  // The document is already in memory: hand it over whole. Expat re-scans a
  // token that spans two pieces from its start, so small slices make one
  // huge attribute or text run quadratic; only documents past what one call
  // takes are split, into pieces so large that re-scans cannot add up.
  for (size_t offset = 0;;) {
    size_t n = std::min(kMaxParsePiece, document.size() - offset);
    bool last = offset + n == document.size();
    if (auto result = parsePiece(document.data() + offset, n, last, false)) {
      return std::move(*result);
    }
    offset += n;
  }
}

/// The entries walked, or the parse error as a source error.
FeedEntries asFeedEntries(Result<std::vector<FeedEntry>> entries) {
  if (!entries) return {{}, "xml syntax error: " + entries.error().message};
  return {std::move(*entries), ""};
}

FeedEntries pathError(const Error& error) {
  return {{}, "path error: " + error.message};
}

FeedEntries FeedWalker::runFile(InputFile& file) {
  if (!createParser()) return asFeedEntries(fail("cannot create XML parser"));
  // One byte more than the size the file reported, so that reading it whole
  // ends at the end of the file rather than at a full buffer.
  const size_t capacity = file.sizeHint() + 1;
  char* buffer = static_cast<char*>(XML_GetBuffer(parser_, static_cast<int>(capacity)));
  if (buffer == nullptr) return asFeedEntries(fail("cannot create XML parser"));
  size_t filled = 0;
  while (filled < capacity) {
    auto n = file.read(buffer + filled, capacity - filled);
    if (!n) return pathError(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  if (filled == capacity) {
    // The file has grown since it was opened: read the rest into memory.
    std::string document(buffer, filled);
    char piece[65536];
    for (;;) {
      auto n = file.read(piece, sizeof piece);
      if (!n) return pathError(n.error());
      if (*n == 0) break;
      document.append(piece, *n);
    }
    return asFeedEntries(run(document));
  }
  return asFeedEntries(*parsePiece(buffer, filled, true, true));
}

/// The entries of a feed document, or the parse error as a source error.
FeedEntries feedEntries(std::string_view document, const std::string& feed, int limit) {
  return asFeedEntries(parseFeedEntries(document, feed, limit));
}

/// The entries of a local feed file; a file that cannot be read whole gives
/// a path error.
FeedEntries localFeedEntries(const std::string& feed, int limit) {
  const std::string path = expandPath(feed);
  auto file = InputFile::open(path, maxInputBytes());
  if (!file) return pathError(file.error());
  if (file->sizeHint() >= kMaxParsePiece) {
    auto data = readFile(path);
    if (!data) return pathError(data.error());
    return feedEntries(*data, feed, limit);
  }
  FeedWalker walker(feed, limit);
  return walker.runFile(*file);
}

std::vector<Value> entryDicts(const std::vector<FeedEntry>& entries) {
  std::vector<Value> items;
  items.reserve(entries.size());
  for (const FeedEntry& entry : entries) items.push_back(feedEntryDict(entry));
  return items;
}

}  // namespace

// ---- Public functions -------------------------------------------------------------

Value feedEntryDict(const FeedEntry& entry) {
  Value metadata{Object{}};
  metadata["feed_position"] = entry.position;
  metadata["feed_title"] = entry.feedTitle;
  metadata["feed_url"] = entry.feedURL;
  Value item{Object{}};
  item["author"] = Value();
  item["container"] = entry.container;
  item["engagement"] = Value(Object{});
  item["excerpt"] = entry.excerpt;
  item["metadata"] = std::move(metadata);
  item["published_at"] = entry.publishedAt.empty() ? Value() : Value(entry.publishedAt);
  item["source"] = "major_feed";
  item["title"] = entry.title;
  item["url"] = entry.url;
  return item;
}

std::optional<Value> feedItemDict(const FeedFields& fields, const std::string& feedTitle,
                                  const std::string& feed, int position) {
  EntryFields entry;
  for (size_t k = 0; k < kFieldCount; ++k) {
    auto it = fields.find(std::string(kFieldNames[k]));
    if (it != fields.end()) entry[k] = it->second;
  }
  std::string work;
  auto built = buildEntry(entry, makeFeedContext(feedTitle), feed, position, work);
  if (!built) return std::nullopt;
  return feedEntryDict(*built);
}

Result<std::vector<FeedEntry>> parseFeedEntries(std::string_view document,
                                                const std::string& feed, int limit) {
  FeedWalker walker(feed, limit);
  return walker.run(document);
}

Result<std::vector<Value>> parseFeed(std::string_view document, const std::string& feed,
                                     int limit) {
  auto entries = parseFeedEntries(document, feed, limit);
  if (!entries) return fail(entries.error());
  return entryDicts(*entries);
}

FeedEntries collectFeedEntries(const std::string& feed, int limit) {
  bool isURL = startsWith(asciiLower(feed.substr(0, 8)), "http://") ||
               startsWith(asciiLower(feed.substr(0, 8)), "https://");
  if (isURL) {
    // The body counts against the budget of bodies in flight until parsed.
    auto body = httpGetBodyDetailed(feed, {{"Accept", kFeedAccept}}, std::chrono::seconds(20));
    if (!body) return {{}, body.error().describe()};
    return feedEntries(body->text(), feed, limit);
  }
  return localFeedEntries(feed, limit);
}

SourceItems collectFeed(const std::string& feed, int limit) {
  FeedEntries found = collectFeedEntries(feed, limit);
  return {entryDicts(found.entries), std::move(found.error)};
}

}  // namespace tidewire
