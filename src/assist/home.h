#pragma once
// The user's home folder: the user database first, then $HOME, then the user named by $USER.
// No command is ever run to find it.

#include <functional>
#include <optional>
#include <string>

#include "assist/error.h"

namespace assist {

// The home folder of the current user, cached after the first success.
Result<std::string> Home();

namespace detail {
// Where the lookup takes its facts from; tests put fakes in.
struct HomeSources {
  // The home folder in the user record of the real user id; nullopt when there is no record.
  std::function<std::optional<std::string>()> ownRecordHome;
  // The home folder in the record of the named user; nullopt when there is none, an error when
  // the database cannot be read.
  std::function<Result<std::optional<std::string>>(const std::string&)> namedRecordHome;
  // An environment variable, or nullopt.
  std::function<std::optional<std::string>(const char*)> env;
};
// The sources of the running system.
HomeSources systemHomeSources();
// One uncached lookup through the sources.
Result<std::string> lookupHome(const HomeSources& sources);
}  // namespace detail

}  // namespace assist
