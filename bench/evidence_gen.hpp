// Synthetic evidence batches that look like a real detector run: many small
// stories and a few big ones, each told by several sources with overlapping
// headline words, syndicated pickups that share a URL, social posts with
// engagement, feed entries with positions, and outlet traffic metadata.
#pragma once

#include <cstdint>
#include <vector>

#include "detector/detector_models.hpp"
#include "detector/detector_profile.hpp"

namespace tidewire::bench {

/// Deterministic for a given seed.
class EvidenceGenerator {
 public:
  explicit EvidenceGenerator(uint64_t seed);

  /// count items about roughly count / 4 stories, published over two days
  /// before 2026-05-01T12:00:00Z.
  std::vector<evidenceItem> batch(size_t count);

  /// A brand profile with topics, competitors and standing entries, some of
  /// which occur in the generated stories.
  monitorProfile profile() const;

 private:
  uint64_t state_;
  uint64_t next();
  size_t below(size_t n);
  double unit();
};

}  // namespace tidewire::bench
