// A bounded pool of worker threads for independent blocking jobs (the
// requests of one detector run): runs jobs 0..count-1 on at most `workers`
// threads and returns once every job has finished.
#pragma once

#include <cstddef>
#include <functional>

namespace tidewire {

/// Runs job(i) for every i in [0, count), each exactly once, on at most
/// `workers` threads; a pool of one (or a single job) runs on the calling
/// thread, in index order. Jobs must not touch shared mutable state; each
/// writes only its own result slot. The first exception a job throws is
/// rethrown here after every thread has finished.
void runJobs(size_t count, size_t workers, const std::function<void(size_t)>& job);

}  // namespace tidewire
