// Scanning text quickly: the end of a run of plain bytes, and the count of
// one byte, sixteen bytes at a time where the processor offers it, one at a
// time elsewhere.
#pragma once

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tidewire {

/// Whether c is a control byte (below 0x20), not ASCII (0x80 and up), or one
/// of the Stops.
template <char... Stops>
constexpr bool isSpecialByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte >= 0x80 || ((c == Stops) || ...);
}

template <char... Stops>
inline constexpr auto kSpecialBytes = [] {
  std::array<bool, 256> special{};
  for (int c = 0; c < 256; ++c) special[c] = isSpecialByte<Stops...>(static_cast<char>(c));
  return special;
}();

/// The first byte in [p, end) that isSpecialByte<Stops...>, or end.
template <char... Stops>
const char* findSpecialByte(const char* p, const char* end) {
#if defined(__SSE2__)
  // As signed bytes, the control bytes and the non-ASCII ones are exactly
  // those below 0x20.
  const __m128i belowSpace = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_cmplt_epi8(bytes, belowSpace);
    ((special = _mm_or_si128(special, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Stops)))), ...);
    if (int mask = _mm_movemask_epi8(special))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !kSpecialBytes<Stops...>[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

/// How many bytes in [p, end) are c.
inline size_t countByte(const char* p, const char* end, char c) {
  size_t count = 0;
#if defined(__SSE2__)
  // Sixteen byte-wide counters, each taking at most 255 blocks before they
  // are summed up.
  const __m128i wanted = _mm_set1_epi8(c);
  while (end - p >= 16) {
    __m128i counters = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, wanted));
    }
    __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
  }
#endif
  for (; p < end; ++p) count += *p == c;
  return count;
}

}  // namespace tidewire
