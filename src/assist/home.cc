/*
 * Finds the user's home folder and keeps it for the life of the process. Home takes the cache lock
 * and, on a miss, runs lookupHome over the sources built by systemHomeSources. Those sources wrap
 * the user database and the environment in callables, so lookupHome holds only the order of
 * fallbacks. Both database lookups go through readRecord, which tells a missing record from a
 * failed call.
 */
#include "assist/home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "assist/strings.h"
#include "assist/sys_error.h"

namespace assist {
namespace {

std::mutex cacheMutex;
// Guarded by cacheMutex; empty means nothing has been cached yet.
std::string cachedHome;

// Runs one getpw*_r call with a buffer that grows while the call says it is too small.
template <class Call>
Result<std::optional<std::string>> readRecord(const char* what, const std::string& key, Call call) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size, hence the 4096 fallback.
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  while (true) {
    passwd record{};
    passwd* found = nullptr;
    int rc = call(&record, buf.data(), buf.size(), &found);
    // Doubling stops at 1 MiB: from 4096 bytes that is eight retries, after which ERANGE is
    // returned as an error.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // ENOENT and ESRCH count as "no such user", so the caller gets an empty optional instead of an
    // error.
    if (rc != 0 && rc != ENOENT && rc != ESRCH) return fail(sysError(what, key, rc));
    if (found == nullptr) return std::optional<std::string>();
    // pw_dir points into buf, so the text must be copied before buf goes away.
    return std::optional<std::string>(found->pw_dir != nullptr ? found->pw_dir : "");
  }
}

}  // namespace

namespace detail {

HomeSources systemHomeSources() {
  HomeSources s;
  s.ownRecordHome = []() -> std::optional<std::string> {
    uid_t uid = ::getuid();
    auto r = readRecord("getpwuid", std::to_string(uid), [uid](passwd* p, char* b, size_t n, passwd** out) {
      return ::getpwuid_r(uid, p, b, n, out);
    });
    // A failed read looks the same as a missing record here, which lets lookupHome go on to $HOME.
    return r ? *r : std::nullopt;
  };
  s.namedRecordHome = [](const std::string& name) {
    return readRecord("getpwnam", name, [&name](passwd* p, char* b, size_t n, passwd** out) {
      return ::getpwnam_r(name.c_str(), p, b, n, out);
    });
  };
  s.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  return s;
}

Result<std::string> lookupHome(const HomeSources& sources) {
  if (auto own = sources.ownRecordHome()) return *own;  // taken even when empty
  std::string home(TrimSpace(sources.env("HOME").value_or("")));
  if (!home.empty()) return home;
  auto named = sources.namedRecordHome(sources.env("USER").value_or(""));
  // Unlike the first lookup, a database error ends the search here, as no source is left to try.
  if (!named) return fail(named.error());
  std::string dir(TrimSpace(named->value_or("")));
  if (dir.empty()) return fail("Get blank output after exectuing command to read home directory");
  return dir;
}

}  // namespace detail

Result<std::string> Home() {
  // Held during the lookup too, so threads arriving together wait for the first and then find its
  // result.
  std::lock_guard<std::mutex> lock(cacheMutex);
  if (!cachedHome.empty()) return cachedHome;
  auto home = detail::lookupHome(detail::systemHomeSources());
  // Errors and empty results are not cached, so the next call looks again.
  if (home && !home->empty()) cachedHome = *home;
  return home;
}

}  // namespace assist
