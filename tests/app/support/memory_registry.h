// A registry held in memory, for the facility's decision table: values can be
// planted directly and any operation on a hive made to fail with a chosen
// kind of error.
#pragma once

#include <map>
#include <optional>
#include <tuple>

#include "platform/registry.h"

namespace vellarin::testing {

// The Registry operations look for a planted fault first and then at the stored values. Planting
// and get() bypass the faults, so a test can still arrange and inspect a key whose operations
// fail. Keys and names are compared exactly, case included.
class MemoryRegistry final : public Registry {
 public:
  enum class Op { read, write, remove };

  // Plants a key (possibly empty) or a value.
  void add_key(Hive hive, std::string_view key) { keys_[{hive, std::string(key)}]; }
  // Creates the key if needed and replaces a value of the same name.
  void put(Hive hive, std::string_view key, std::string_view name, RegistryValue value) {
    keys_[{hive, std::string(key)}][std::string(name)] = std::move(value);
  }
  // Gives nullopt both for a missing key and for a missing value in an existing key.
  std::optional<RegistryValue> get(Hive hive, std::string_view key, std::string_view name) const {
    auto k = keys_.find({hive, std::string(key)});
    if (k == keys_.end()) return std::nullopt;
    auto v = k->second.find(std::string(name));
    if (v == k->second.end()) return std::nullopt;
    return v->second;
  }
  // Applies to every value under that key and stays in force; a second call for the same operation
  // and key replaces the kind.
  void fail_on(Op op, Hive hive, std::string_view key, RegistryError::Kind kind) {
    faults_[{op, hive, std::string(key)}] = kind;
  }

  RegistryResult<RegistryValue> read_value(Hive hive, std::string_view key,
                                           std::string_view name) override {
    // Checked before the lookup, so an error can also be injected for a key that does not exist.
    if (auto f = fault(Op::read, hive, key)) return std::unexpected(*f);
    auto v = get(hive, key, name);
    if (!v) return std::unexpected(missing());
    return *v;
  }
  RegistryResult<void> write_value(Hive hive, std::string_view key, std::string_view name,
                                   const RegistryValue& value, bool create_key) override {
    if (auto f = fault(Op::write, hive, key)) return std::unexpected(*f);
    // Without create_key the key must already exist, though it may be empty; otherwise put() would
    // create it unasked.
    if (!create_key && !keys_.contains({hive, std::string(key)})) return std::unexpected(missing());
    put(hive, key, name, value);
    return {};
  }
  RegistryResult<void> delete_value(Hive hive, std::string_view key,
                                    std::string_view name) override {
    if (auto f = fault(Op::remove, hive, key)) return std::unexpected(*f);
    auto k = keys_.find({hive, std::string(key)});
    // erase returns 0 when there was no such value. Removing the last value leaves the key in
    // place, empty.
    if (k == keys_.end() || k->second.erase(std::string(name)) == 0)
      return std::unexpected(missing());
    return {};
  }

 private:
  static RegistryError missing() { return {RegistryError::Kind::not_found, "not found"}; }
  std::optional<RegistryError> fault(Op op, Hive hive, std::string_view key) const {
    auto f = faults_.find({op, hive, std::string(key)});
    if (f == faults_.end()) return std::nullopt;
    return RegistryError{f->second, "injected failure"};
  }

  // An entry with an empty inner map is a key without values, which is not the same as an absent
  // key.
  std::map<std::pair<Hive, std::string>, std::map<std::string, RegistryValue>> keys_;
  std::map<std::tuple<Op, Hive, std::string>, RegistryError::Kind> faults_;
};

}  // namespace vellarin::testing
