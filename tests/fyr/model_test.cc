/*
 * Checks how options turn into request headers: a sub-resource record runs its options when
 * trans() is called, and they write through setHeaders(), which picks the header name's prefix.
 */
#include "fyr/model.h"

#include <gtest/gtest.h>

namespace fyr {
namespace {

// An option that writes "x-amz-<key>" like the requester-pays option, failing on an empty value.
extensionOptions option(std::string key, std::string value) {
  // Captures copies, since the option runs long after the arguments of option() are gone.
  return [key, value](HeaderMap& headers, ParamMap&, bool useFyrPrefix) -> assist::Status {
    if (value.empty()) return assist::fail("set header " + key + " with empty value");
    setHeaders(headers, key, {value}, useFyrPrefix);
    return {};
  };
}

TEST(NewSubResourceSerialTest, OneBareParameterAndTheOptionsHeaders) {
  struct Case {
    const char* name;
    std::vector<extensionOptions> options;
    HeaderMap headers;
  };
  std::vector<Case> cases = {
      {"no options", {}, {}},
      {"payer", {option("request-payer", "requester")}, {{"x-amz-request-payer", {"requester"}}}},
      {"a failing option drops every option header", {option("a", "1"), option("request-payer", ""), option("b", "2")}, {}},
      {"later option replaces", {option("k", "1"), option("k", "2")}, {{"x-amz-k", {"2"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = newSubResourceSerial("quota", c.options);
    auto r = record.trans();
    // Holds for the failing option too: its error is not passed on, and the request goes out with
    // the bare parameter but without the headers of "a" and "b".
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->params, (ParamMap{{"quota", ""}}));
    EXPECT_EQ(r->headers, c.headers);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(r->body));
  }
}

TEST(SetHeadersTest, PrefixAndReplacement) {
  HeaderMap h;
  setHeaders(h, "request-payer", {"a"}, false);
  setHeaders(h, "request-payer", {"b"}, false);
  // The other prefix makes another header name, so "c" stands beside "b" instead of replacing it.
  setHeaders(h, "request-payer", {"c"}, true);
  EXPECT_EQ(h, (HeaderMap{{"x-amz-request-payer", {"b"}}, {"x-fyr-request-payer", {"c"}}}));
}

}  // namespace
}  // namespace fyr
