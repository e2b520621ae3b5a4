/*
 * Keeps the state of a start-up task as one number under "state" in a JSON file. Reading goes
 * through state_of; enabling and disabling both go through change, which moves the number under
 * the file's lock only when it has the expected value.
 */
#include "platform/linux/stand_in_file.h"
#include "platform/startup_task.h"

namespace vellarin {

namespace fs = std::filesystem;

namespace {

// No "state" member, as in a file not yet written, counts as 0. Negative numbers, fractions and
// values above 32 bits are errors.
Result<std::uint32_t> state_of(const nlohmann::ordered_json& document) {
  if (!document.contains("state")) return 0u;
  const auto& state = document["state"];
  if (!state.is_number_unsigned() || state > 0xFFFFFFFFu)
    return fail("malformed start-up task state");
  return state.get<std::uint32_t>();
}

class FileStartupTask final : public StartupTask {
 public:
  explicit FileStartupTask(fs::path file) : file_(std::move(file)) {}

  Result<std::uint32_t> state() override {
    auto document = read_stand_in(file_);
    if (!document) return fail(document.error());
    return state_of(*document);
  }

  // Only 0 becomes 2. With 1 stored, nothing is written and the answer is 1, so callers must look
  // at the returned state.
  Result<std::uint32_t> request_enable() override { return change(0, 2); }

  Status disable() override {
    // A state other than 2 stays as it is, and that still counts as success.
    auto changed = change(2, 0);
    if (!changed) return fail(changed.error());
    return {};
  }

 private:
  // Moves the state from `from` to `to`; any other state stays. Answers the
  // state afterwards.
  Result<std::uint32_t> change(std::uint32_t from, std::uint32_t to) {
    std::uint32_t after = 0;
    Status changed = change_stand_in(file_, [&](nlohmann::ordered_json& document) -> Result<bool> {
      auto state = state_of(document);
      if (!state) return fail(state.error());
      after = *state == from ? to : *state;
      // Nothing moved, so answering false spares a rewrite of the file.
      if (after == *state) return false;
      document["state"] = after;
      return true;
    });
    if (!changed) return fail(changed.error());
    return after;
  }

  fs::path file_;
};

}  // namespace

std::unique_ptr<StartupTask> make_file_startup_task(const fs::path& local_app_data) {
  return std::make_unique<FileStartupTask>(local_app_data / "Vellarin" / "stand-ins" /
                                           "startup-task.json");
}

}  // namespace vellarin
