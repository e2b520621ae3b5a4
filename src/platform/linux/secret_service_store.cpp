// The credential store over libsecret. Items carry the attributes "target"
// (the only key) and "user"; the secret is stored and read as bytes, so a
// value that is not text reaches the caller's own check unchanged.
#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace vellarin {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {"org.vellarin.Credential",
                                     SECRET_SCHEMA_NONE,
                                     {
                                         {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// The error's code, and the error released.
int take_code(GError* error) {
  int code = error->code;
  g_error_free(error);
  return code;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, int> read(std::string_view target) override {
    std::string key(target);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "target",
                                                            key.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_code(error));
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    // The library keeps its copy in memory it wipes on release.
    secret_value_unref(value);
    return secret;
  }

  std::expected<void, int> write(std::string_view target, std::string_view user,
                                 std::span<const std::uint8_t> secret) override {
    std::string key(target), name(user);
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                         static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, key.c_str(), value,
                                      nullptr, &error, "target", key.c_str(), "user", name.c_str(),
                                      nullptr);
    secret_value_unref(value);
    if (error != nullptr) return std::unexpected(take_code(error));
    return {};
  }

  std::expected<void, int> erase(std::string_view target) override {
    std::string key(target);
    GError* error = nullptr;
    // Answers false without an error when nothing matched.
    secret_password_clear_sync(schema(), nullptr, &error, "target", key.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_code(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace vellarin
