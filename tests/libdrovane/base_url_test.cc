/*
 * Checks which base URLs checkAccountBaseUrl accepts: https for the hosts tested, and plain http
 * only when the host is localhost or a loopback address.
 */
#include "libdrovane/base_url.h"

#include <gtest/gtest.h>

namespace libdrovane {
namespace {

struct UrlCase {
  const char* url;
  bool accepted;
};

TEST(AccountBaseUrl, HttpsEverywhereAndPlainHttpOnlyToThisMachine) {
  const UrlCase cases[] = {
      {"https://account.example.com/base", true},
      {"HTTPS://account.example.com", true},
      {"https://10.0.0.1:8443", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.255.3.4/x", true},
      {"http://localhost:9/", true},
      {"HTTP://LocalHost", true},
      {"http://[::1]:8080/base", true},
      {"http://[0:0:0:0:0:0:0:1]", true},
      {"http://user:pw@127.0.0.1:80", true},
      {"http://account.example.com", false},
      {"http://128.0.0.1", false},
      {"http://10.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.1@evil.example.com", false},
      {"http://[::2]", false},
      {"http://[::ffff:8.8.8.8]", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8080", false},
      {"", false},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    auto st = checkAccountBaseUrl(c.url);
    EXPECT_EQ(st.has_value(), c.accepted);
    if (!st) {
      EXPECT_EQ(st.error().text().find("pw"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace libdrovane
