/*
 * Runs a numbered batch of jobs on the calling thread when one thread would do. Otherwise it
 * starts short-lived threads that pull indices from one shared atomic counter until the counter
 * passes count.
 */
#include "base/sys/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tidewire {

void runJobs(size_t count, size_t workers, const std::function<void(size_t)>& job) {
  // Zero jobs give zero threads, and the inline loop then does nothing. With 5 jobs and 8 workers,
  // only 5 threads start.
  size_t threads = std::min(count, std::max<size_t>(workers, 1));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto work = [&] {
    // Each fetch-and-increment hands out a distinct index, so no job runs twice. A thread whose
    // job throws keeps taking indices.
    for (size_t i = next++; i < count; i = next++) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  }  // jthreads join here
  // This reads failure only after every jthread has joined, so no worker can still be writing it.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tidewire
