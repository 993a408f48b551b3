#pragma once
// Credential sources of the storage client. The client asks its providers in order on every
// signing and uses the first answer that holds both keys. Every provider is called by many
// threads at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace fyr {

class HttpTransport;

struct SecurityHolder {
  std::string AK;
  std::string SK;
  std::string SecurityToken;
};

struct TemporarySecurityHolder : SecurityHolder {
  std::chrono::system_clock::time_point ExpireDate{};
};

class SecurityProvider {
 public:
  virtual ~SecurityProvider() = default;
  // The current credentials; the empty holder when this source has none.
  virtual SecurityHolder GetSecurity() = 0;
};

// Static keys, replaced as a whole.
class BasicSecurityProvider final : public SecurityProvider {
 public:
  // Stores the three texts, trimmed of surrounding white space, as one new holder.
  void Refresh(const std::string& ak, const std::string& sk, const std::string& token);
  // The stored holder, or the empty one before any Refresh.
  SecurityHolder GetSecurity() override;

 private:
  std::atomic<std::shared_ptr<const SecurityHolder>> val_;
};

// A provider holding the given keys.
std::shared_ptr<BasicSecurityProvider> NewBasicSecurityProvider(const std::string& ak, const std::string& sk,
                                                                const std::string& token);

// Keys from FYR_ACCESS_KEY_ID, FYR_SECRET_ACCESS_KEY and FYR_SECURITY_TOKEN (each followed by
// the suffix), read once on the first call.
class EnvSecurityProvider final : public SecurityProvider {
 public:
  explicit EnvSecurityProvider(std::string suffix) : suffix_(std::move(suffix)) {}
  SecurityHolder GetSecurity() override;

 private:
  SecurityHolder sh_;
  std::string suffix_;
  std::once_flag once_;
};

// A provider over the environment; the suffix is upper-cased, trimmed and given a leading "_".
std::shared_ptr<EnvSecurityProvider> NewEnvSecurityProvider(const std::string& suffix);

// Temporary keys from the instance metadata service, cached until 60 s before they expire and
// refreshed early by one caller during their last 5 minutes.
class NodraSecurityProvider final : public SecurityProvider {
 public:
  NodraSecurityProvider(int retryCount, std::string baseUrl, std::shared_ptr<HttpTransport> transport);
  SecurityHolder GetSecurity() override;

 private:
  std::shared_ptr<const TemporarySecurityHolder> getAndSetSecurity();
  std::shared_ptr<const TemporarySecurityHolder> getAndSetSecurityWithOutLock(bool keepValidOnFailure);
  std::shared_ptr<const TemporarySecurityHolder> fetch();

  std::atomic<std::shared_ptr<const TemporarySecurityHolder>> val_;
  std::mutex lock_;
  std::shared_ptr<HttpTransport> httpClient_;
  std::atomic<int32_t> prefetch_{0};
  int retryCount_;
  std::string url_;
};

// A metadata-service provider asking baseUrl (the build-time metadata address by default) with
// its own transport: 10 s connect and socket limits, no proxy, redirects never followed.
std::shared_ptr<NodraSecurityProvider> NewNodraSecurityProvider(int retryCount, const std::string& baseUrl = "");

}  // namespace fyr
