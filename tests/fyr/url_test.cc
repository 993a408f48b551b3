/*
 * Checks the two strings formatUrls returns for a request: the URL to send and the canonical
 * resource, which has no host and keeps just some parameters. configFor turns an endpoint into the
 * initialised config each call needs. Whole strings are compared, so port, escaping and parameter
 * order all count.
 */
#include "fyr/url.h"

#include <gtest/gtest.h>

namespace fyr {
namespace {

// A failed initialisation is reported but does not stop the caller, which still gets the config.
config configFor(const std::string& endpoint) {
  config c;
  c.endpoint = endpoint;
  EXPECT_TRUE(c.initConfigWithDefault());
  return c;
}

TEST(FormatUrlsTest, AddressingForms) {
  struct Case {
    std::string endpoint, bucket, key;
    ParamMap params;
    std::string url, canonical;
  };
  // An IP endpoint puts the bucket in the path, a host name takes it as a prefix; without a key
  // the canonical form is then "/bkt" or "/bkt/". Parameters are sorted by trimmed name, and an
  // empty value leaves the bare name. The uploadId "a b" is "a+b" in the URL but unescaped in the
  // canonical form, which drops max-uploads.
  const Case cases[] = {
      // A key is written as a path segment, the same in both: a blank as %20, a "+" as %2B.
      {"http://127.0.0.1:8080", "bkt", "dir/a b", {}, "http://127.0.0.1:8080/bkt/dir%2Fa%20b", "/bkt/dir%2Fa%20b"},
      {"http://127.0.0.1:8080", "bkt", " a+b %20 ", {}, "http://127.0.0.1:8080/bkt/%20a%2Bb%20%2520%20",
       "/bkt/%20a%2Bb%20%2520%20"},
      {"http://fyr.example.com", "bkt", "a b", {}, "http://bkt.fyr.example.com:80/a%20b", "/bkt/a%20b"},
      {"http://127.0.0.1:8080", "bkt", "!*'();:@&=$,?#[]", {}, "http://127.0.0.1:8080/bkt/%21%2A%27%28%29%3B%3A%40%26%3D%24%2C%3F%23%5B%5D",
       "/bkt/%21%2A%27%28%29%3B%3A%40%26%3D%24%2C%3F%23%5B%5D"},
      {"http://127.0.0.1:8080", "bkt", "", {}, "http://127.0.0.1:8080/bkt", "/bkt"},
      {"https://fyr.example.com", "bkt", "", {}, "https://bkt.fyr.example.com:443", "/bkt/"},
      {"http://fyr.example.com", "bkt", "k", {}, "http://bkt.fyr.example.com:80/k", "/bkt/k"},
      {"https://fyr.example.com", "", "", {}, "https://fyr.example.com:443", "/"},
      {"https://fyr.example.com", "bkt", "k", {{"uploadId", "a b"}, {"partNumber", "3"}},
       "https://bkt.fyr.example.com:443/k?partNumber=3&uploadId=a+b", "/bkt/k?partNumber=3&uploadId=a b"},
      {"http://127.0.0.1:1", "bkt", "k", {{"uploads", ""}, {"max-uploads", "10"}},
       "http://127.0.0.1:1/bkt/k?max-uploads=10&uploads", "/bkt/k?uploads"},
      {"http://127.0.0.1:1", "bkt", "", {{"prefix", "a/"}, {"max-keys", "5"}},
       "http://127.0.0.1:1/bkt?max-keys=5&prefix=a%2F", "/bkt"},
      {"http://127.0.0.1:1", "bkt", "k", {{"x-amz-security-token", "t/+="}},
       "http://127.0.0.1:1/bkt/k?x-amz-security-token=t%2F%2B%3D", "/bkt/k?x-amz-security-token=t/+="},
      {"http://127.0.0.1:1", "bkt", "k", {{" rename ", ""}, {"name", "new key"}},
       "http://127.0.0.1:1/bkt/k?name=new+key&rename", "/bkt/k?name=new key&rename"},
      {"http://127.0.0.1:1", "bkt", "\xe4\xb8\xad~", {}, "http://127.0.0.1:1/bkt/%E4%B8%AD~", "/bkt/%E4%B8%AD~"},
  };
  for (const auto& c : cases) {
    auto [url, canonical] = formatUrls(configFor(c.endpoint), c.bucket, c.key, c.params, true);
    EXPECT_EQ(url, c.url) << c.endpoint << " " << c.bucket << " " << c.key;
    EXPECT_EQ(canonical, c.canonical) << c.endpoint << " " << c.bucket << " " << c.key;
  }
}

TEST(FormatUrlsTest, SubResourcesMatchWithoutCaseButKeepTheirOwn) {
  // Color is not a sub-resource, so it reaches the URL alone.
  auto [url, canonical] = formatUrls(configFor("http://127.0.0.1:1"), "b", "k", {{"UploadId", "u"}, {"Color", "red"}}, true);
  EXPECT_EQ(url, "http://127.0.0.1:1/b/k?Color=red&UploadId=u");
  EXPECT_EQ(canonical, "/b/k?UploadId=u");
  // Adding or removing a sub-resource must change this count too.
  EXPECT_EQ(signedSubResources().size(), 39u);
}

}  // namespace
}  // namespace fyr
