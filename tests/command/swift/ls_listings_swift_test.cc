// The version and multipart-upload listings of ls against the Swift S3 server, which serves both
// (its truncated version pages name "null" as the next version id): the real program in a child
// whose ls has the selecting fields set.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "command/commands/ls.h"
#include "cp_program.h"
#include "files.h"

namespace {

using cptest::kBase;
using cptest::Outcome;

// Both tests set up state in the bucket through the client, run ls in a child and check the lines
// it printed. lsWith builds the command factory that runWith takes; its callback sets fields on
// the ls command before the run. shown reduces the captured output to plain lines, which has and
// the number reader in the first test then search. The first test feeds the markers printed by one
// run into the next, so the order of its runs matters.
std::function<std::vector<command::CommandPtr>()> lsWith(std::function<void(command::lsCommand&)> set) {
  // The callback is captured by value, since the factory is called after lsWith has returned and
  // its parameter is gone.
  return [set] {
    command::CommandPtr made = command::initLs();
    set(*static_cast<command::lsCommand*>(made.get()));
    return std::vector<command::CommandPtr>{made};
  };
}

// The console lines of a run that are neither empty nor a spinner's.
std::vector<std::string> shown(const std::string& output) {
  std::vector<std::string> out;
  for (const auto& l : testfiles::lines(output)) {
    // Text before the last carriage return was overwritten on the terminal, so "Listing 3\rdone"
    // counts as "done", and a line that ends in "\r" becomes empty and is dropped.
    size_t cr = l.rfind('\r');
    std::string rest = cr == std::string::npos ? l : l.substr(cr + 1);
    if (!rest.empty() && rest.rfind("Listing ", 0) != 0) out.push_back(rest);
  }
  return out;
}

// The whole line must match, so "number is: 3" is not satisfied by "number is: 30".
bool has(const std::vector<std::string>& ls, const std::string& line) {
  return std::find(ls.begin(), ls.end(), line) != ls.end();
}

class LsListingsSwift : public cptest::CpSwiftSuite {};

TEST_F(LsListingsSwift, VersionsOfAVersionedBucketPageByPage) {
  fyr::HeaderMap headers;
  const std::string enable =
      "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Status>Enabled</Status>"
      "</VersioningConfiguration>";
  // Versioning has to be on before the puts below, or the second put to v/a.zip would replace the
  // first instead of adding a version.
  auto enabled = client->doHttp("PUT", bucket, "", {{"versioning", ""}}, headers, fyr::Body{enable}, true);
  ASSERT_TRUE(enabled) << enabled.error().text();
  put("v/a.zip", "one");
  put("v/a.zip", "two2");
  put("v/b.zip", "b");
  // A delete that names no version keeps the stored one and adds a marker. That leaves three
  // versions of 3, 4 and 1 bytes, hence the 8B expected below, and one delete marker.
  fyr::DeleteObjectInput del;
  del.Bucket = bucket;
  del.Key = kBase + std::string("v/b.zip");
  ASSERT_TRUE(client->DeleteObject(&del));

  Outcome all = program->runWith({"ls", "oss://v/", "-s", "-bf=raw"}, lsWith([](command::lsCommand& c) { c.version = true; }));
  ASSERT_EQ(all.exitCode, 0) << all.output;
  auto out = shown(all.output);
  EXPECT_TRUE(has(out, "Versioning file number is: 3")) << all.output;
  EXPECT_TRUE(has(out, "DeleteMarker number is: 1")) << all.output;
  EXPECT_TRUE(has(out, "Total size of prefix [" + std::string(kBase) + "v/] is: 8B")) << all.output;

  // Two entries, then the rest from the markers printed: every entry once over both runs.
  Outcome first =
      program->runWith({"ls", "oss://v/", "-s", "-limit=2"}, lsWith([](command::lsCommand& c) { c.version = true; }));
  ASSERT_EQ(first.exitCode, 0) << first.output;
  auto firstLines = shown(first.output);
  std::string keyMarker, idMarker;
  for (const auto& l : firstLines) {
    // 20 and 27 are the lengths of the two heads, so only the marker itself is kept.
    if (l.rfind("Next key marker is: ", 0) == 0) keyMarker = l.substr(20);
    if (l.rfind("Next version id marker is: ", 0) == 0) idMarker = l.substr(27);
  }
  ASSERT_FALSE(keyMarker.empty()) << first.output;
  ASSERT_FALSE(idMarker.empty()) << first.output;
  Outcome rest = program->runWith({"ls", "oss://v/", "-s"}, lsWith([keyMarker, idMarker](command::lsCommand& c) {
                                    c.version = true;
                                    c.marker = keyMarker;
                                    c.versionIdMarker = idMarker;
                                  }));
  ASSERT_EQ(rest.exitCode, 0) << rest.output;
  auto restLines = shown(rest.output);
  // Reads the number behind the head; -1 keeps a line that was not printed apart from a printed 0.
  auto count = [](const std::vector<std::string>& ls, const std::string& head) {
    for (const auto& l : ls) {
      if (l.rfind(head, 0) == 0) return std::stoi(l.substr(head.size()));
    }
    return -1;
  };
  // How the entries divide between the runs is left open. Only the sum is fixed: an entry listed
  // twice would give 5, a skipped one 3.
  EXPECT_EQ(count(firstLines, "Versioning file number is: ") + count(firstLines, "DeleteMarker number is: ") +
                count(restLines, "Versioning file number is: ") + count(restLines, "DeleteMarker number is: "),
            4)
      << first.output << rest.output;
}

TEST_F(LsListingsSwift, AnUploadLeftOpenIsListed) {
  // The upload gets no parts and is not completed, so there is no object at this key, just the
  // open upload.
  fyr::InitiateMultipartUploadInput in;
  in.Bucket = bucket;
  in.Key = kBase + std::string("up/big.zip");
  auto started = client->InitiateMultipartUpload(&in);
  ASSERT_TRUE(started) << started.error().text();
  Outcome o = program->runWith({"ls", "oss://up/", "-s"}, lsWith([](command::lsCommand& c) { c.multipart = true; }));
  ASSERT_EQ(o.exitCode, 0) << o.output;
  auto out = shown(o.output);
  EXPECT_TRUE(has(out, "oss://up/big.zip " + started->UploadId)) << o.output;
  EXPECT_TRUE(has(out, "Upload number is: 1")) << o.output;
  fyr::AbortMultipartUploadInput abort;
  abort.Bucket = bucket;
  abort.Key = in.Key;
  abort.UploadId = started->UploadId;
  EXPECT_TRUE(client->AbortMultipartUpload(&abort));
}

}  // namespace
