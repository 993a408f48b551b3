// The checks of the copy engine in this process against the fyr stand-in: the update test of a
// copy (which a move reuses); and, on the same fixture, the copy branch's refusal of an empty
// source key after the parent folders.

#include "command/transfer/copy/checks.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "assist/exit_codes.h"
#include "command/commands/cp_copy.h"
#include "command/core/config.h"
#include "fyr/error.h"
#include "upload_fixture.h"

namespace {

class CopyEngine : public uploadtest::UploadEngine {
 protected:
  void SetUp() override {
    uploadtest::UploadEngine::SetUp();
    ASSERT_TRUE(assist::MkdirAll(checkpointDir() + "/copy", 0755));
  }
  command::MetaContext head(const std::string& key) {
    auto meta = command::getObjectMetadataByClient(uploadtest::kBucket, key, "", *command::fyrClient(), "");
    // A failed read is recorded without ending the test, since a fatal assertion cannot be used in
    // a method that returns a value; the caller goes on with default attributes.
    EXPECT_TRUE(meta) << key;
    return meta ? *meta : command::MetaContext{};
  }
};

TEST_F(CopyEngine, TheUpdateTestFollowsItsTable) {
  // "src" and "same" both hold five bytes, so only their times can decide between them; "longer"
  // holds six and differs by size alone.
  standin().putObject(uploadtest::kBucket, "src", "12345");
  standin().putObject(uploadtest::kBucket, "same", "abcde");
  standin().putObject(uploadtest::kBucket, "longer", "123456");
  command::MetaContext source = head("src");
  auto statusError = [](int status) {
    fyr::FyrError fe;
    fe.StatusCode = status;
    return assist::Error::payload(std::make_shared<fyr::FyrError>(fe));
  };
  // Only 404 and 403 leave the copy needed; after the other three the source's state is unknown,
  // so the answer is not needed, yet still an error.
  const assist::Error missing = statusError(404), denied = statusError(403), busy = statusError(500),
                      timedOut = statusError(408), network = assist::Error::message("connection reset");
  struct Case {
    const char* what;
    const assist::Error* sourceError;
    std::string dst;
    int64_t sourceAge;  // seconds to take off the source's time
    bool needed;
    bool error;
  } cases[] = {
      {"source missing", &missing, "same", 0, true, true},
      {"source refused", &denied, "same", 0, true, true},
      {"source unreadable", &busy, "same", 0, false, true},
      {"source timed out", &timedOut, "same", 0, false, true},
      {"source unreachable", &network, "same", 0, false, true},
      {"destination missing", nullptr, "none", 0, true, false},
      {"other size", nullptr, "longer", 0, true, false},
      {"same size, newer source", nullptr, "same", -5, true, false},
      {"same size, same second", nullptr, "same", 0, false, false},
      {"same size, older source", nullptr, "same", 5, false, false},
  };
  for (const auto& c : cases) {
    command::MetaContext s = source;
    // Counted from the destination's time, because the two puts may fall in different seconds: an
    // age of -5 makes the source five seconds newer, 5 makes it older.
    s.LastModified = head("same").LastModified - std::chrono::seconds(c.sourceAge);
    const assist::Result<command::MetaContext> read =
        c.sourceError ? assist::Result<command::MetaContext>(assist::fail(*c.sourceError))
                      : assist::Result<command::MetaContext>(s);
    command::UpdateDecision d = command::ensureKeyForCopy(cmd.context, read, uploadtest::kBucket, c.dst);
    EXPECT_EQ(d.needed, c.needed) << c.what;
    // d.error holds a value on success, hence the negation.
    EXPECT_EQ(!d.error.has_value(), c.error) << c.what;
  }
}

TEST_F(CopyEngine, AnEmptySourceKeyIsRefusedAfterTheParentFolders) {
  command::configMap["basePath"] = "";
  cmd.recursion.recursive = false;
  auto st = command::doCopy(cmd, "oss://bkt", "oss://bkt/x/y");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(assist::InvalidArgsError));
  // The folder object exists although the copy failed, which pins the order: parents first, then
  // the key check.
  EXPECT_TRUE(standin().objectData(uploadtest::kBucket, "x/"));
}

}  // namespace
