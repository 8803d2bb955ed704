#include "base/sys/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tidewire {
namespace {

TEST(RunJobs, EveryJobOnceWithinTheCap) {
  for (size_t workers : {size_t{0}, size_t{1}, size_t{3}, size_t{64}}) {
    std::vector<int> runs(40, 0);
    std::atomic<int> running{0}, peak{0};
    runJobs(runs.size(), workers, [&](size_t i) {
      int now = ++running;
      for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++runs[i];
      --running;
    });
    EXPECT_EQ(runs, std::vector<int>(40, 1)) << workers;
    EXPECT_LE(peak.load(), static_cast<int>(std::max<size_t>(workers, 1))) << workers;
  }
}

TEST(RunJobs, OneWorkerRunsInOrderOnTheCallingThread) {
  std::vector<size_t> order;
  auto caller = std::this_thread::get_id();
  runJobs(5, 1, [&](size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(RunJobs, AFailingJobIsRethrownAfterTheOthersFinish) {
  std::atomic<int> done{0};
  EXPECT_THROW(runJobs(20, 4,
                       [&](size_t i) {
                         if (i == 3) throw std::runtime_error("job 3");
                         ++done;
                       }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 19);
}

}  // namespace
}  // namespace tidewire
