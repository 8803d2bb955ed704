#include "sources/body_budget.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tidewire {
namespace {

/// The first room a body gets; it doubles from there up to the allowance.
constexpr size_t kFirstRoom = size_t{16} << 10;
/// The first room of a body past its allowance.
constexpr size_t kLargeRoom = size_t{64} << 20;

struct Budget {
  std::mutex mutex;
  std::condition_variable turnReturned;
  BodyBudgetUsage usage;
};

Budget& budget() {
  static Budget instance;
  return instance;
}

void changeHeld(size_t released, size_t added) {
  Budget& b = budget();
  std::lock_guard lock(b.mutex);
  b.usage.heldBytes = b.usage.heldBytes - released + added;
  b.usage.peakHeldBytes = std::max(b.usage.peakHeldBytes, b.usage.heldBytes);
}

bool takeTurn(std::chrono::steady_clock::time_point deadline) {
  Budget& b = budget();
  std::unique_lock lock(b.mutex);
  auto turnFree = [&] { return b.usage.largeBodies < kLargeBodiesAtOnce; };
  if (!turnFree()) {
    ++b.usage.waits;
    if (!b.turnReturned.wait_until(lock, deadline, turnFree)) return false;
  }
  ++b.usage.largeBodies;
  b.usage.peakLargeBodies = std::max(b.usage.peakLargeBodies, b.usage.largeBodies);
  return true;
}

void returnTurn() {
  Budget& b = budget();
  {
    std::lock_guard lock(b.mutex);
    --b.usage.largeBodies;
  }
  // Every waiter looks again: one that gave up at its deadline must not
  // swallow the wake-up another one needs.
  b.turnReturned.notify_all();
}

}  // namespace

BodyBudgetUsage bodyBudgetUsage() {
  Budget& b = budget();
  std::lock_guard lock(b.mutex);
  return b.usage;
}

void resetBodyBudgetPeaks() {
  Budget& b = budget();
  std::lock_guard lock(b.mutex);
  b.usage.peakHeldBytes = b.usage.heldBytes;
  b.usage.peakLargeBodies = b.usage.largeBodies;
  b.usage.waits = 0;
}

BudgetedBody::BudgetedBody(size_t maxBytes, std::chrono::steady_clock::time_point deadline)
    : maxBytes_(maxBytes), allowance_(maxBytes / kBodyAllowanceShare), deadline_(deadline) {}

BudgetedBody::~BudgetedBody() {
  if (reserved_ > 0) changeHeld(reserved_, 0);
  if (hasTurn_) returnTurn();
}

BudgetedBody::BudgetedBody(BudgetedBody&& other) noexcept
    : text_(std::move(other.text_)),
      maxBytes_(other.maxBytes_),
      allowance_(other.allowance_),
      deadline_(other.deadline_),
      reserved_(std::exchange(other.reserved_, 0)),
      hasTurn_(std::exchange(other.hasTurn_, false)) {}

BudgetedBody::Append BudgetedBody::append(std::string_view data) {
  if (data.size() > maxBytes_ - text_.size()) return Append::TooLarge;
  size_t needed = text_.size() + data.size();
  if (needed > reserved_ && !makeRoom(needed)) return Append::PastDeadline;
  text_.append(data);
  return Append::Done;
}

bool BudgetedBody::makeRoom(size_t needed) {
  size_t room = 0;
  if (needed <= allowance_) {
    room = std::min(allowance_, std::max({needed, 2 * reserved_, kFirstRoom}));
  } else {
    if (!hasTurn_ && !takeTurn(deadline_)) return false;
    hasTurn_ = true;
    // Up to the default bound at once, not by doubling: every smaller copy
    // left behind would be touched memory the allocator keeps for a while.
    // (Untouched room costs address space only.) Past it, for a bound
    // raised by the user, the room doubles.
    room = std::min(maxBytes_, std::max({needed, 2 * reserved_, kLargeRoom}));
  }
  changeHeld(reserved_, room);
  reserved_ = room;
  text_.reserve(room);
  return true;
}

}  // namespace tidewire
