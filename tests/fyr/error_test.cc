/*
 * Checks the one-line text built from a FyrError, its recovery by type from a wrapped
 * assist::Error, and the fields that bodyFailure fills in.
 */
#include "fyr/error.h"

#include <gtest/gtest.h>

namespace fyr {
namespace {

TEST(FyrErrorTest, TextAndTypedLookup) {
  FyrError e;
  e.StatusCode = 404;
  e.Status = "404 Not Found";
  e.Code = "NoSuchKey";
  e.Message = "The specified key does not exist.";
  e.RequestId = "R1";
  EXPECT_EQ(e.Error(),
            "oss: service returned error: Status=404 Not Found, Code=NoSuchKey, "
            "Message=The specified key does not exist., RequestId=R1");
  // Wrapping puts "download a.zip: " before the text, yet find must still reach the FyrError
  // inside with its fields intact.
  assist::Error err = assist::Error::wrap("download a.zip", e.toError());
  const FyrError* found = err.find<FyrError>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->StatusCode, 404);
  EXPECT_EQ(found->Code, "NoSuchKey");
  EXPECT_EQ(err.text(), "download a.zip: " + e.Error());
  // The error holds its own copy.
  e.Code = "changed";
  EXPECT_EQ(found->Code, "NoSuchKey");
}

TEST(FyrErrorTest, BodyFailureCarriesStatusZeroAndTheRequestId) {
  FyrError e = bodyFailure("XML syntax error", {{"request-id", {"R2", "R3"}}, {"etag", {"e"}}});
  EXPECT_EQ(e.StatusCode, 0);
  // The header has two values, R2 and R3; the first one is taken.
  EXPECT_EQ(e.RequestId, "R2");
  EXPECT_EQ(e.Message, "XML syntax error");
  EXPECT_TRUE(e.Status.empty());
  EXPECT_EQ(e.ResponseHeaders.size(), 2u);
  // Without a request-id header the id stays empty.
  EXPECT_TRUE(bodyFailure("m", {}).RequestId.empty());
}

}  // namespace
}  // namespace fyr
