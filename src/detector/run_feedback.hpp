// What a person sees on standard error during and after a live detector run:
// a self-updating progress line on a terminal (batches and sources done,
// items collected, the slowest request still waiting), one "[warn]" line per
// failing source after the run, a final "[warn]" when nothing was collected,
// and one line when live HTTP cannot be used here at all. The JSON document
// is never touched.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/core/result.hpp"
#include "base/term/terminal.hpp"
#include "detector/detector_run.hpp"

namespace tidewire {

class RunFeedback : public RunWatcher {
 public:
  /// Progress goes to err only when it is an interactive terminal.
  explicit RunFeedback(std::ostream& err);
  ~RunFeedback() override;

  void collectionPlanned(const std::vector<CollectionRequest>& requests) override;
  void requestStarted(size_t request) override;
  void requestFinished(size_t request, size_t items, const std::string& error) override;
  void collectionDone() override;

  /// The warnings after a run: failing sources in plan order, then nothing
  /// collected. Writes nothing when no collection took place.
  void reportFailures();

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  struct RequestState {
    CollectionRequest request;
    std::optional<SteadyTime> started;
    bool finished = false;
    size_t items = 0;
    std::string error;
  };

  /// The progress text; REQUIRES: mutex_ held.
  std::string progressText() const;
  void redraw();
  void startTicker();
  void stopTicker();

  std::ostream& err_;
  ProgressLine line_;
  mutable std::mutex mutex_;
  std::vector<RequestState> requests_;
  bool collected_ = false;
  std::condition_variable tick_;
  bool stopping_ = false;
  std::thread ticker_;
};

/// When live HTTP is not usable here, one "[warn]" line on err with the
/// reason and the package to install. Returns whether it wrote one.
bool warnIfHttpUnavailable(std::ostream& err);

/// Runs one detector run (run calls detectorRun with the watcher it is
/// given) with everything a person sees on err around it: the line about
/// live HTTP before a live run, the progress line while it collects and,
/// when run succeeds, the warnings about failing sources. Returns run's result.
Status runWithFeedback(bool live, std::ostream& err, const std::function<Status(RunWatcher&)>& run);

}  // namespace tidewire
