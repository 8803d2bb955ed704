// The floor of feed parsing: expat tokenizing a document with empty handlers,
// fed in the same 64 KiB slices the feed reader uses, and nothing else.
#pragma once

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace tidewire::bench {

namespace expat_floor_detail {
inline void noStart(void*, const XML_Char*, const XML_Char**) {}
inline void noEnd(void*, const XML_Char*) {}
inline void noText(void*, const XML_Char*, int) {}
}  // namespace expat_floor_detail

/// Tokenizes the document with expat; false when expat rejects it.
inline bool expatFloor(std::string_view doc) {
  using namespace expat_floor_detail;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  XML_SetElementHandler(parser.get(), noStart, noEnd);
  XML_SetCharacterDataHandler(parser.get(), noText);
  constexpr size_t kSlice = 64 * 1024;
  for (size_t offset = 0; offset < doc.size();) {
    size_t n = std::min(kSlice, doc.size() - offset);
    void* buffer = XML_GetBuffer(parser.get(), static_cast<int>(n));
    std::memcpy(buffer, doc.data() + offset, n);
    offset += n;
    if (XML_ParseBuffer(parser.get(), static_cast<int>(n), offset == doc.size()) != XML_STATUS_OK) {
      return false;
    }
  }
  return true;
}

}  // namespace tidewire::bench
