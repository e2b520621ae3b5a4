#include "app/commands/worker_pool.h"

#include <malloc.h>

#include <system_error>

namespace vellarin {

namespace {

// Jobs build and drop whole calendars. In a thread's own malloc arena the
// freed memory goes back to the system and the next job pays for every page
// again (a save through the pool took a quarter longer than the same save on
// the main thread); one arena for the process keeps it at hand. The limit is
// read when the first thread needs an arena, so it is set while the program
// starts, before any thread exists.
[[maybe_unused]] const bool one_malloc_arena = ::mallopt(M_ARENA_MAX, 1) == 1;

}  // namespace

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

Status WorkerPool::submit(std::function<void()> job) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(job));
  // Every queued job needs a parked worker of its own; otherwise start one.
  if (waiting_ >= queue_.size()) {
    wake_.notify_one();
    return {};
  }
  try {
    workers_.emplace_back([this] { work(); });
  } catch (const std::system_error& e) {
    if (workers_.empty()) {
      queue_.pop_back();
      return fail(e.what());
    }
  }
  return {};
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++waiting_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;  // stopping, nothing left to run
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // release captured state before reporting idle
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace vellarin
