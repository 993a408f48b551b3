// Where a batch copy writes: the destination key of each listed key, the part of the listing a
// copy writes into again, and the request count a batch estimates per object.

#include "command/transfer/copy/dir.h"

#include <string>

#include <gtest/gtest.h>

#include "command/transfer/checkpoint.h"

namespace {

TEST(CopyKeys, TheDestinationKeyOfAListedKey) {
  struct Case {
    std::string prefix;
    bool flat;
    std::string key;
    std::string dstPrefix;
    std::string want;
  } cases[] = {
      {"a/b/c", false, "a/b/c/x.txt", "d/", "d/c/x.txt"},
      {"a/b/c/", false, "a/b/c/y/z.txt", "d", "d/c/y/z.txt"},
      {"a/b/c", true, "a/b/c/x.txt", "d/", "d/x.txt"},
      {"abc", false, "abcdef.txt", "", "abcdef.txt"},
      {"a/b/c", true, "a/b/c/", "", ""},
      {"a/b/c", true, "a/b/c/", "d", "d/"},
      {"", false, "k/l.txt", "d", "d/k/l.txt"},
      {"", true, "k/l.txt", "", "k/l.txt"},
  };
  for (const auto& c : cases) {
    command::CopyPrefixes p = command::copyPrefixes(c.prefix, c.flat);
    EXPECT_EQ(command::copyDestinationKey(c.key, p.cut, c.dstPrefix), c.want) << c.prefix << " " << c.key;
  }
  EXPECT_EQ(command::copyPrefixes("a/b/c", true).listing, "a/b/c/");
  EXPECT_EQ(command::copyPrefixes("a/b/c", false).listing, "a/b/c");
}

// Every copy of a batch begins with the mapping of the listed prefix; that is where a listing
// would name the run's own copies again.
TEST(CopyKeys, WhereABatchCopyWritesInsideItsOwnListing) {
  struct Case {
    std::string prefix;
    bool flat;
    std::string dstBucket;
    std::string dstPrefix;
    std::string want;
  } cases[] = {
      {"dir", false, "b", "dir2", "dir2/dir"},  // "dir" lists "dir2/..." too
      {"dir", true, "b", "dir2", ""},           // "dir/" does not
      {"dir/", false, "b", "dir/sub/", "dir/sub/dir/"},
      {"dir/", true, "b", "dir/sub", "dir/sub/"},
      {"dir/", false, "b", "dir/", "dir/dir/"},
      {"dir/", true, "b", "dir/", ""},  // each key onto itself: the outputs are the sources
      {"a/b", false, "b", "a/", ""},
      {"dir", false, "b", "x", ""},
      {"dir", false, "other", "dir2", ""},
      {"", false, "b", "d", "d/"},  // the whole bucket lists every copy
      {"", true, "b", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command::ownOutputOf("b", command::copyPrefixes(c.prefix, c.flat), c.dstBucket, c.dstPrefix), c.want)
        << c.prefix << (c.flat ? " -flat " : " ") << c.dstBucket << "/" << c.dstPrefix;
  }
}

TEST(CopyKeys, TheEstimatedRequestCountOfOneObject) {
  EXPECT_EQ(command::caculateCount(20LL << 30, 52428800, -1), 410);
  EXPECT_EQ(command::caculateCount(1LL << 30, 52428800, 9437184), 114);
  EXPECT_EQ(command::caculateCount(52428799, 52428800, -1), 1);
  EXPECT_EQ(command::caculateCount(5368709120, 10995116277760, -1), 103);
}

}  // namespace
