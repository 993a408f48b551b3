#include "command/core/client.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "assist/numbers.h"
#include "assist/sizes.h"
#include "assist/strings.h"
#include "command/core/config.h"
#include "command/core/console.h"
#include "command/core/lifecycle.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/i18n/format.h"
#include "fyr/log.h"

namespace command {

namespace {

constexpr const char* kAkPlaceholder = "*** Provide your Access Key ***";
constexpr const char* kSkPlaceholder = "*** Provide your Secret Key ***";
constexpr const char* kEndpointPlaceholder = "http://your-endpoint";

struct Clients {
  std::atomic<const fyr::FyrClient*> main{nullptr};
  std::atomic<const fyr::FyrClient*> crr{nullptr};
  // Every client ever made: retired, never destroyed (workers may still hold one).
  std::mutex mutex;
  std::vector<std::unique_ptr<const fyr::FyrClient>> all;
  // Endpoints already warned about on the tool log.
  std::set<std::string> warned;
  bool cleanupRegistered = false;
};

Clients& clients() {
  // Never destroyed: the interrupt watcher and workers may reach it until the process ends.
  static Clients* c = new Clients();
  return *c;
}

// doClean closes the storage clients and their log before the tool log, once a client exists.
void ensureCleanupRegistered() {
  Clients& c = clients();
  if (c.cleanupRegistered) return;
  c.cleanupRegistered = true;
  addCleanupStep(cleanStorageClients);
}

const fyr::FyrClient* keep(fyr::FyrClient client) {
  Clients& c = clients();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.all.push_back(std::make_unique<const fyr::FyrClient>(std::move(client)));
  return c.all.back().get();
}

std::string trimmedEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(assist::TrimSpace(v));
}

// Over plain http the data and the security token (a bearer credential) travel in clear: say so
// once per endpoint on the tool log. The untouched placeholder is never used for requests.
void warnIfNotHttps(const fyr::FyrClient& client) {
  const fyr::config& conf = client.conf();
  if (conf.urlHolder.scheme == "https" || conf.endpoint == kEndpointPlaceholder || !isToolLogOpen()) return;
  Clients& c = clients();
  if (!c.warned.insert(conf.endpoint).second) return;
  doLog(assist::Level::WARN,
        i18n::format("The storage endpoint [%s] does not use https: data and security tokens are sent unencrypted",
                     {conf.endpoint}));
}

assist::Status refresh(std::atomic<const fyr::FyrClient*>& slot, std::string_view suffix, bool withProviders) {
  ensureCleanupRegistered();
  if (const fyr::FyrClient* old = slot.load()) old->Close();
  slot.store(nullptr);
  auto made = createFyrClient(suffix, withProviders);
  if (!made) return assist::fail(made.error());
  const fyr::FyrClient* client = keep(std::move(*made));
  slot.store(client);
  warnIfNotHttps(*client);
  return {};
}

// A log size setting: a size with an optional unit; unreadable or below 1 gives the default.
int64_t logSize(std::string_view key) {
  auto size = assist::TranslateToInt64(configValue(key));
  return size && *size >= 1 ? *size : assist::LevelLog::kDefaultMaxLogSize;
}

}  // namespace

const fyr::FyrClient* fyrClient() { return clients().main.load(); }

assist::Result<const fyr::FyrClient*> presentClient(const fyr::FyrClient* client) {
  if (client != nullptr) return client;
  return assist::fail("the storage client is not initialised");
}

assist::Result<const fyr::FyrClient*> storageClient() { return presentClient(fyrClient()); }
const fyr::FyrClient* fyrClientCrr() { return clients().crr.load(); }

assist::Result<fyr::FyrClient> createFyrClient(std::string_view suffix, bool withProviders) {
  auto key = [suffix](const char* base) { return std::string(base) + std::string(suffix); };
  int connectTimeout = assist::StringToInt(configValue("connectTimeout"), 30);
  int socketTimeout = assist::StringToInt(configValue("socketTimeout"), 310);
  int maxRetryCount = assist::StringToInt(configValue("maxRetryCount"), 3);
  int maxConnections = assist::StringToInt(configValue("maxConnections"), 1000);

  std::string endpoint(assist::TrimSpace(configValue(key("endpoint"))));
  if (endpoint.empty()) endpoint = kEndpointPlaceholder;

  std::string proxy(assist::TrimSpace(configValue("proxyUrl")));
  if (proxy.empty()) proxy = trimmedEnv("HTTPS_PROXY");
  if (proxy.empty()) proxy = trimmedEnv("HTTP_PROXY");

  std::string ak = configValue(key("ak"));
  if (ak == kAkPlaceholder) ak.clear();
  std::string sk = configValue(key("sk"));
  if (sk == kSkPlaceholder) sk.clear();
  std::string token = configValue(key("token"));

  std::vector<fyr::configurer> configurers = {
      fyr::WithSecurityToken(token),
      fyr::WithConnectTimeout(connectTimeout),
      fyr::WithSocketTimeout(socketTimeout),
      fyr::WithHeaderTimeout(socketTimeout),
      fyr::WithMaxRetryCount(maxRetryCount),
      fyr::WithMaxConnections(maxConnections),
      fyr::WithProxyUrl(proxy),
      fyr::WithUserAgent(kStorageUserAgent),
      fyr::WithDisableCompression(configValue("enableCompression") != "true"),
  };
  if (withProviders) {
    configurers.push_back(fyr::WithSecurityProviders(
        {fyr::NewEnvSecurityProvider(std::string(suffix)), fyr::NewNodraSecurityProvider(1)}));
  }
  return fyr::New(ak, sk, endpoint, configurers);
}

assist::Status refreshFyrClient(bool withProviders) { return refresh(clients().main, "", withProviders); }

assist::Status refreshFyrClientCrr(bool withProviders) { return refresh(clients().crr, "Crr", withProviders); }

bool initClientAndLog(bool withProviders) {
  if (auto st = refreshFyrClient(withProviders); !st) {
    printError(st.error());
    return false;
  }
  std::string sdkPath(assist::TrimSpace(configValue("sdkLogPath")));
  if (!sdkPath.empty()) {
    int backups = assist::StringToInt(configValue("sdkLogBackups"), assist::LevelLog::kDefaultBackups);
    if (auto st = fyr::InitLog(sdkPath, logSize("sdkMaxLogSize"), backups, transLogLevel(configValue("sdkLogLevel")),
                               false);
        !st) {
      printError(st.error());
    }
  }
  initToolLogFromConfig();
  // The client was made while the tool log was still closed.
  warnIfNotHttps(*fyrClient());
  return true;
}

void cleanStorageClients() {
  Clients& c = clients();
  for (auto* slot : {&c.main, &c.crr}) {
    const fyr::FyrClient* client = slot->load();
    if (client == nullptr) continue;
    client->Close();
    // While an interrupt ends the process, workers may still be sending: they keep the client.
    if (!interruptReceived()) slot->store(nullptr);
  }
  fyr::CloseLog();
}

void resetFyrClientsForTest() {
  Clients& c = clients();
  c.main.store(nullptr);
  c.crr.store(nullptr);
  c.warned.clear();
}

}  // namespace command
