/*
 * Checks the order in which the home directory is looked up, using fake sources so that the
 * outcome does not depend on the machine. The user's own record comes first, then a trimmed HOME,
 * then the record of the user named by USER, and if these give nothing the lookup fails. A last
 * test runs the real sources and checks that Home agrees with them and repeats its answer.
 */
#include "assist/home.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using Sources = assist::detail::HomeSources;

struct Facts {
  std::optional<std::string> own;                    // the real user's record home
  std::map<std::string, std::string> env;            // environment
  std::map<std::string, std::string> users;          // other records by name
  bool databaseBroken = false;
};

// Each closure holds its own copy of the facts, so the sources stay valid after a temporary
// argument is gone.
Sources fake(const Facts& f) {
  Sources s;
  s.ownRecordHome = [f] { return f.own; };
  s.env = [f](const char* name) -> std::optional<std::string> {
    auto it = f.env.find(name);
    return it == f.env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // An unknown user is a success without a value, while an unreadable database is an error; the
  // lookup must report the two differently.
  s.namedRecordHome = [f](const std::string& name) -> assist::Result<std::optional<std::string>> {
    if (f.databaseBroken) return assist::fail("user database unreadable");
    auto it = f.users.find(name);
    return it == f.users.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  return s;
}

TEST(Home, LookupOrder) {
  const char* blank = "Get blank output after exectuing command to read home directory";
  struct Case {
    const char* name;
    Facts facts;
    // An empty string here is a successful lookup, as an own record wins even when its home is
    // empty.
    const char* home;   // nullptr: an error
    const char* error;  // for errors
  };
  // HOME set to " /h \n" gives "/h", but a HOME of blanks only counts as unset and the lookup goes
  // on to USER. A blank record for that user ends in the error.
  const std::vector<Case> cases = {
      {"own record", {"/home/me", {{"HOME", "/elsewhere"}}, {}, false}, "/home/me", nullptr},
      {"own record even when empty", {"", {{"HOME", "/elsewhere"}}, {}, false}, "", nullptr},
      {"HOME trimmed", {std::nullopt, {{"HOME", " /h \n"}}, {}, false}, "/h", nullptr},
      {"USER record", {std::nullopt, {{"HOME", "  "}, {"USER", "bob"}}, {{"bob", "/home/bob"}}, false}, "/home/bob",
       nullptr},
      {"unknown USER", {std::nullopt, {{"HOME", ""}, {"USER", "nobody-here"}}, {}, false}, nullptr, blank},
      {"no USER", {std::nullopt, {}, {}, false}, nullptr, blank},
      {"USER record blank", {std::nullopt, {{"USER", "bob"}}, {{"bob", " "}}, false}, nullptr, blank},
      {"database error", {std::nullopt, {{"USER", "bob"}}, {}, true}, nullptr, "user database unreadable"},
  };
  for (const auto& c : cases) {
    auto home = assist::detail::lookupHome(fake(c.facts));
    if (c.home != nullptr) {
      ASSERT_TRUE(home) << c.name;
      EXPECT_EQ(*home, c.home) << c.name;
    } else {
      ASSERT_FALSE(home) << c.name;
      EXPECT_EQ(home.error().text(), c.error) << c.name;
    }
  }
}

TEST(Home, ComesFromTheUserDatabase) {
  auto own = assist::detail::systemHomeSources().ownRecordHome();
  auto home = assist::Home();
  ASSERT_TRUE(home);
  // The account running the test may have no record; then only success and the repeated answer can
  // be checked.
  if (own) {
    EXPECT_EQ(*home, *own);
  }
  auto again = assist::Home();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *home);
}

}  // namespace
