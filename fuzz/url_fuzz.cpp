// URL parsing, rebuilding, references and the URL key. The escaping helpers
// must undo themselves: unescaping an escaped text gives the text back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/net/url.hpp"
#include "pipeline/signal_readers.hpp"

namespace {

// Passes only when the unescape succeeded and matches exactly; on failure it prints the byte
// count, not the text.
void expectSame(const char* what, const std::string& original,
                const tidewire::Result<std::string>& back) {
  if (back && *back == original) return;
  std::fprintf(stderr, "%s does not undo its escaping of %zu bytes\n", what, original.size());
  std::abort();
}

// The base URL is parsed once, on first use, and reused for every input; its result is
// dereferenced unchecked, so the literal must stay parseable.
const tidewire::URL& base() {
  static const tidewire::URL url = *tidewire::parseURL("https://user@example.com:8443/a/b/c?q=1#f");
  return url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto url = tidewire::parseURL(text)) {
    // The rebuilt text is parsed again below so that the writer's own output also goes through the
    // parser.
    std::string rebuilt = url->string();
    (void)url->requestURI();
    (void)url->hostname();
    (void)url->port();
    (void)url->query().encode();
    (void)base().resolveReference(*url).string();
    (void)tidewire::parseURL(rebuilt);
  }
  (void)tidewire::parseRequestURI(text);
  (void)tidewire::parseQuery(text);
  (void)tidewire::normalizedURLKey(text);
  // Both escape round trips run on every input, including texts that parseURL rejected.
  expectSame("queryUnescape", text, tidewire::queryUnescape(tidewire::queryEscape(text)));
  expectSame("pathUnescape", text, tidewire::pathUnescape(tidewire::pathEscape(text)));
  return 0;
}
