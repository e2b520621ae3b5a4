#include "storage/storage_lock.h"

#include <exception>
#include <string>

namespace vellarin {

PoisonableMutex::Guard::Guard(PoisonableMutex& owner)
    : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

PoisonableMutex::Guard::Guard(Guard&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_) {}

PoisonableMutex::Guard::~Guard() {
  // Unwinding through a holder means its work stopped half-way; whatever it
  // guarded may be inconsistent, so nobody may use the storage again.
  if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_)
    owner_->poisoned_ = true;
}

Result<PoisonableMutex::Guard> PoisonableMutex::lock(std::string_view poisoned_message) {
  if (poisoned_) return fail(std::string(poisoned_message));
  Guard guard(*this);
  // The previous holder may have poisoned it while we waited.
  if (poisoned_) return fail(std::string(poisoned_message));
  return guard;
}

PoisonableMutex& storage_mutex() {
  static PoisonableMutex mutex;
  return mutex;
}

}  // namespace vellarin
