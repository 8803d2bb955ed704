// The memory that response bodies hold while they are in flight, bounded for
// the whole process (one command, so one detector run with its concurrent
// requests) rather than per response alone.
//
// A body is held as it arrives, after decompression, so a small compressed
// body that expands counts with what it expands to. Each body may grow to a
// small allowance (the per-body bound / kBodyAllowanceShare) without asking;
// past it, it needs one of kLargeBodiesAtOnce turns, and waits (within its
// own deadline) while others hold them. A body that gets a turn may grow to
// the per-body bound and fails past it, as any body does. So N bodies in
// flight hold at most N x bound / kBodyAllowanceShare + kLargeBodiesAtOnce x
// bound bytes. A waiting body holds only its allowance and a body with a turn
// never waits, so every wait ends: a turn comes back when its body completes,
// fails or times out.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tidewire {

/// How many bodies may grow past their allowance at once.
inline constexpr size_t kLargeBodiesAtOnce = 2;
/// A body's allowance is the per-body bound divided by this.
inline constexpr size_t kBodyAllowanceShare = 64;

/// What the budget holds now and the most it held at once, since the start
/// or the last resetBodyBudgetPeaks(): bytes reserved for bodies, bodies past
/// their allowance, and how often a body had to wait for a turn.
struct BodyBudgetUsage {
  size_t heldBytes = 0;
  size_t peakHeldBytes = 0;
  size_t largeBodies = 0;
  size_t peakLargeBodies = 0;
  size_t waits = 0;
};
BodyBudgetUsage bodyBudgetUsage();
/// Starts the peaks and the wait count afresh from what is held now.
void resetBodyBudgetPeaks();

/// One response body growing under the budget. The room it reserves goes
/// back when the object is destroyed, so the body counts for as long as its
/// owner keeps it (through decoding). Used by one thread at a time.
class BudgetedBody {
 public:
  enum class Append { Done, TooLarge, PastDeadline };

  /// maxBytes: the per-body bound; deadline: when waiting for a turn gives up.
  BudgetedBody(size_t maxBytes, std::chrono::steady_clock::time_point deadline);
  ~BudgetedBody();
  BudgetedBody(BudgetedBody&& other) noexcept;
  BudgetedBody& operator=(BudgetedBody&&) = delete;
  BudgetedBody(const BudgetedBody&) = delete;
  BudgetedBody& operator=(const BudgetedBody&) = delete;

  /// Adds data, making room first: TooLarge past the per-body bound,
  /// PastDeadline when no turn came in time. Nothing is added then.
  Append append(std::string_view data);

  std::string_view text() const { return text_; }
  /// Moves the text out; its room stays reserved until this object goes.
  std::string take() { return std::move(text_); }
  size_t maxBytes() const { return maxBytes_; }

 private:
  /// Grows the room to hold `needed` bytes; false when no turn came in time.
  bool makeRoom(size_t needed);

  std::string text_;
  size_t maxBytes_;
  size_t allowance_;
  std::chrono::steady_clock::time_point deadline_;
  size_t reserved_ = 0;
  bool hasTurn_ = false;
};

}  // namespace tidewire
