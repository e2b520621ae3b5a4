// A pool of threads for command jobs. It grows when every worker is busy, so
// a job that waits for long (a dialog, the network) never holds back another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/result.h"

namespace vellarin {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Runs every job already submitted, then joins the workers.
  ~WorkerPool();

  // Queues the job. Fails with the runtime's description only when no worker
  // exists and none can be started; with workers, a job that could get no
  // new thread waits for a busy one instead.
  Status submit(std::function<void()> job);
  // Blocks until no job is queued or running.
  void wait_idle();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  std::size_t waiting_ = 0;  // workers parked on wake_
  std::size_t running_ = 0;  // jobs being run
  bool stopping_ = false;
};

}  // namespace vellarin
