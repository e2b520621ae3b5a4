// In-process mutual exclusion for storage work. A holder that ends
// abnormally (an exception unwinds through its guard) poisons the mutex for
// the rest of the process: every later lock answers the caller's sentence.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace vellarin {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner);
    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Waits for the mutex; fails with `poisoned_message` once it is poisoned.
  Result<Guard> lock(std::string_view poisoned_message);
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// The process-wide storage mutex.
PoisonableMutex& storage_mutex();

// Sentences of the storage commands when the storage mutex is poisoned.
inline constexpr std::string_view kLoadAppDataUnavailable = "予定データの読み込みを開始できません";
inline constexpr std::string_view kSaveAppDataUnavailable = "予定データの保存を開始できません";
inline constexpr std::string_view kPreviewStorageUnavailable = "保存先の確認を開始できません";
inline constexpr std::string_view kApplyStorageUnavailable = "保存先の切替を開始できません";

// Runs `body` holding `mutex`; answers `poisoned_message` when it is poisoned.
// `body` returns a Result.
template <class Body>
auto with_mutex(PoisonableMutex& mutex, std::string_view poisoned_message, Body&& body)
    -> std::invoke_result_t<Body> {
  auto guard = mutex.lock(poisoned_message);
  if (!guard) return std::unexpected(std::move(guard.error()));
  return std::forward<Body>(body)();
}

template <class Body>
auto with_storage_mutex(std::string_view poisoned_message, Body&& body) {
  return with_mutex(storage_mutex(), poisoned_message, std::forward<Body>(body));
}

}  // namespace vellarin
