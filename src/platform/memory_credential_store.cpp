/*
 * A credential store held in memory, with failures that can be set up in advance. The read, write
 * and erase operations lock the mutex, ask take_failure whether to fail, and only then touch the
 * entries. The other accessors skip that step and use up no planned failure.
 */
#include "platform/credential_store.h"

namespace vellarin {

// Uses up one planned failure. The caller must hold mutex_, as the count is changed here.
std::optional<int> MemoryCredentialStore::take_failure(Operation operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end() || it->second.second <= 0) return std::nullopt;
  --it->second.second;
  return it->second.first;
}

std::expected<std::optional<std::string>, int> MemoryCredentialStore::read(
    std::string_view target) {
  std::lock_guard lock(mutex_);
  if (auto code = take_failure(Operation::read)) return std::unexpected(*code);
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::nullopt;
  return it->second.secret;
}

std::expected<void, int> MemoryCredentialStore::write(std::string_view target,
                                                      std::string_view user,
                                                      std::span<const std::uint8_t> secret) {
  std::lock_guard lock(mutex_);
  if (auto code = take_failure(Operation::write)) return std::unexpected(*code);
  // Replaces user and secret together when the target is already there.
  entries_[std::string(target)] =
      Entry{std::string(user), std::string(secret.begin(), secret.end())};
  return {};
}

std::expected<void, int> MemoryCredentialStore::erase(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (auto code = take_failure(Operation::erase)) return std::unexpected(*code);
  // A target that is not there is no error.
  if (auto it = entries_.find(target); it != entries_.end()) entries_.erase(it);
  return {};
}

// Replaces what was planned for the operation. After fail(Operation::read, 5, 2) the next two
// reads give 5 and the third works; a count of 0 cancels the plan.
void MemoryCredentialStore::fail(Operation operation, int code, int times) {
  std::lock_guard lock(mutex_);
  failures_[operation] = {code, times};
}

// Stores the bytes with an empty user, replacing an existing entry and its user.
void MemoryCredentialStore::put_raw(std::string target, std::string bytes) {
  std::lock_guard lock(mutex_);
  entries_[std::move(target)] = Entry{"", std::move(bytes)};
}

std::optional<std::string> MemoryCredentialStore::raw(std::string_view target) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::nullopt;
  return it->second.secret;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::optional<std::string> MemoryCredentialStore::user_of(std::string_view target) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(target);
  if (it == entries_.end()) return std::nullopt;
  return it->second.user;
}

}  // namespace vellarin
