// The user's secret store: small secrets kept per user on this machine under
// a target name, never in a plain file. Failures are the store's own error
// numbers; callers put them into their sentences.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vellarin {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret's bytes as stored, nothing when the target has none.
  virtual std::expected<std::optional<std::string>, int> read(std::string_view target) = 0;
  // Stores the secret under the target (and the user name), replacing one
  // stored earlier. A failure leaves an earlier secret in place.
  virtual std::expected<void, int> write(std::string_view target, std::string_view user,
                                         std::span<const std::uint8_t> secret) = 0;
  // Removing a target that holds nothing is no failure.
  virtual std::expected<void, int> erase(std::string_view target) = 0;
};

// The desktop session's Secret Service (the login keyring).
std::unique_ptr<CredentialStore> make_secret_service_store();

// A store in memory, for tests: holds raw bytes (any bytes, not only text)
// and fails an operation with a given number when told to.
class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { read, write, erase };

  std::expected<std::optional<std::string>, int> read(std::string_view target) override;
  std::expected<void, int> write(std::string_view target, std::string_view user,
                                 std::span<const std::uint8_t> secret) override;
  std::expected<void, int> erase(std::string_view target) override;

  // The next `times` calls of the operation fail with `code`.
  void fail(Operation operation, int code, int times = 1);
  void put_raw(std::string target, std::string bytes);
  std::optional<std::string> raw(std::string_view target) const;
  std::size_t size() const;
  // The user name stored with a target.
  std::optional<std::string> user_of(std::string_view target) const;

 private:
  std::optional<int> take_failure(Operation operation);

  struct Entry {
    std::string user;
    std::string secret;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<Operation, std::pair<int, int>> failures_;  // code, times left
};

}  // namespace vellarin
