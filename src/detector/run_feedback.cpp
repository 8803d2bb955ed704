/*
 * Shows a one-line live progress display while sources are collected and warns afterwards about
 * failures. The collector calls collectionPlanned, then requestStarted and requestFinished from
 * any thread, then collectionDone. All request state sits under mutex_, and redraw builds the text
 * under the lock but writes the line outside it. A ticker thread redraws once a second until
 * stopTicker, which the destructor also calls. runWithFeedback wraps a run and reports failures
 * only when the run itself returned success.
 */
#include "detector/run_feedback.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/core/system.hpp"
#include "base/term/terminal.hpp"
#include "base/term/ui.hpp"
#include "base/text/quote.hpp"
#include "base/text/strings.hpp"
#include "base/text/utf8.hpp"
#include "sources/http.hpp"

namespace tidewire {
namespace {

constexpr auto kTickInterval = std::chrono::seconds(1);
constexpr size_t kErrorRunes = 300;

/// The first line of an error, trimmed and cut to kErrorRunes characters.
std::string oneLine(const std::string& error) {
  // When there is no line break, find_first_of gives npos and substr keeps the whole text. The cut
  // counts characters rather than bytes, so a multi-byte character is never split.
  std::string line = trim(error.substr(0, error.find_first_of("\r\n")));
  if (runeCount(line) <= kErrorRunes) return line;
  return firstRunes(line, kErrorRunes) + "…";
}

}  // namespace

RunFeedback::RunFeedback(std::ostream& err) : err_(err), line_(err) {}

RunFeedback::~RunFeedback() {
  stopTicker();
}

// Replaces any earlier plan. collected_ tells reportFailures that a plan was made, even an empty
// one.
void RunFeedback::collectionPlanned(const std::vector<CollectionRequest>& requests) {
  {
    std::lock_guard lock(mutex_);
    requests_.clear();
    for (const CollectionRequest& request : requests) {
      RequestState state;
      state.request = request;
      requests_.push_back(std::move(state));
    }
    collected_ = true;
  }
  // Called after the lock is released, since redraw takes mutex_ itself.
  redraw();
  startTicker();
}

void RunFeedback::requestStarted(size_t request) {
  std::lock_guard lock(mutex_);
  // An index outside the plan is ignored, as in requestFinished.
  if (request < requests_.size()) requests_[request].started = std::chrono::steady_clock::now();
}

void RunFeedback::requestFinished(size_t request, size_t items, const std::string& error) {
  {
    std::lock_guard lock(mutex_);
    if (request >= requests_.size()) return;
    RequestState& state = requests_[request];
    state.finished = true;
    state.items = items;
    state.error = error;
  }
  redraw();
}

void RunFeedback::collectionDone() {
  stopTicker();
  line_.clear();
}

// The caller must hold mutex_, as redraw does. A batch counts as done only when all of its
// requests have finished.
std::string RunFeedback::progressText() const {
  std::map<std::string, std::pair<size_t, size_t>> batches;  // label -> done, total
  size_t done = 0, items = 0;
  const RequestState* slowest = nullptr;
  for (const RequestState& state : requests_) {
    auto& [batchDone, batchTotal] = batches[state.request.batch];
    ++batchTotal;
    if (state.finished) {
      ++batchDone;
      ++done;
      items += state.items;
    } else if (state.started && (!slowest || *state.started < *slowest->started)) {
      slowest = &state;
    }
  }
  size_t batchesDone = std::count_if(batches.begin(), batches.end(), [](const auto& batch) {
    return batch.second.first == batch.second.second;
  });
  std::string text = fmt::format("collecting: {}/{} batches, {}/{} sources, {} items", batchesDone,
                                 batches.size(), done, requests_.size(), items);
  if (slowest) {
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - *slowest->started);
    text += fmt::format(", waiting on {} ({}) {}s", slowest->request.source, slowest->request.batch,
                        waited.count());
  }
  return text;
}

void RunFeedback::redraw() {
  if (!line_.enabled()) return;
  std::string text;
  {
    std::lock_guard lock(mutex_);
    text = progressText();
  }
  line_.show(text);
}

void RunFeedback::startTicker() {
  // No ticker is started when the line display is disabled or a ticker is already running.
  if (!line_.enabled() || ticker_.joinable()) return;
  stopping_ = false;
  // Redraws once a second so the waiting time moves while nothing finishes.
  ticker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    // wait_for returns true once stopping_ is set and false on each timeout. The lock is dropped
    // around redraw because redraw locks mutex_ again.
    while (!tick_.wait_for(lock, kTickInterval, [this] { return stopping_; })) {
      lock.unlock();
      redraw();
      lock.lock();
    }
  });
}

// A second call, as in the destructor after collectionDone, finds no joinable thread and returns
// after the notify.
void RunFeedback::stopTicker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  tick_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void RunFeedback::reportFailures() {
  std::lock_guard lock(mutex_);
  if (!collected_) return;
  size_t items = 0;
  for (const RequestState& state : requests_) {
    items += state.items;
    if (state.error.empty()) continue;
    uiWarn(err_, "{} failed for {}: {}", state.request.source, quoteGo(state.request.batch),
           oneLine(state.error));
  }
  // Items are summed over every request, so any collected item suppresses the summary warning even
  // if some sources failed.
  if (items > 0) return;
  auto failed = static_cast<size_t>(
      std::count_if(requests_.begin(), requests_.end(),
                    [](const RequestState& state) { return !state.error.empty(); }));
  if (requests_.empty()) {
    // X Trends alone, with no place configured.
    uiWarn(err_, "nothing was collected: no request was made");
  } else if (failed == requests_.size()) {
    uiWarn(err_, "nothing was collected: every source failed");
  } else {
    uiWarn(err_, "nothing was collected: {} of {} sources failed and the others returned no items",
           failed, requests_.size());
  }
}

Status runWithFeedback(bool live, std::ostream& err,
                       const std::function<Status(RunWatcher&)>& run) {
  if (live) warnIfHttpUnavailable(err);
  RunFeedback feedback(err);
  Status ran = run(feedback);
  if (ran) feedback.reportFailures();
  return ran;
}

// Returns whether a warning was written.
bool warnIfHttpUnavailable(std::ostream& err) {
  std::optional<std::string> reason = httpUnavailableReason();
  if (!reason) return false;
  uiWarn(err, "live HTTP is not usable here ({}); install the Debian package {}", *reason,
         kLibcurlPackage);
  return true;
}

}  // namespace tidewire
