// cp when a reply is lost or a peer is slow, as the program runs it (a forked child against the
// account stand-in and the fyr stand-in). A completion whose reply was lost after the service joined the parts is a
// success, not a failure that uploads everything again; a body that trickles is cut within the
// floor's window (shortened here to a second) and retried, and fails with its reason when every
// attempt trickles.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "files.h"
#include "fyr/conf.h"

namespace {

using cptest::kBucket;
using cptest::Outcome;
using cptest::pseudoRandom;
using testsupport::Fault;
using testsupport::LoggedRequest;

constexpr int64_t kMib = 1024 * 1024;

class CpLostOrSlow : public cptest::CpStandinSuite {
 protected:
  void SetUp() override {
    cptest::CpStandinSuite::SetUp();
    // Parts of 1 MiB from 1 MiB on.
    program.writeConfig({{"defaultPartSize", "1MB"}, {"defaultBigfileThreshold", "1MB"}});
  }
  static int countOf(const std::vector<LoggedRequest>& log, const std::function<bool(const LoggedRequest&)>& is) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), is));
  }

  testsupport::TempDir local_;
};

// A completion that joined the parts and whose reply was then lost (a 500, or a connection
// dropped without a reply): the client's retry hears that the upload is unknown, the target's
// HEAD shows the object the recorded parts make, and the item succeeds with its record gone.
// When the service never joined them, the object at the key (an older one of the same size)
// is not the parts' and the item fails as before.
TEST_F(CpLostOrSlow, ACompletionWhoseReplyWasLostIsASuccess) {
  enum class Kind { Upload, Copy };
  const Fault answered500 = Fault::statusAfter(500).method("POST").query("uploadId");
  const Fault dropped = Fault{"close_after", {}}.method("POST").query("uploadId");
  const Fault neverJoined = Fault::status(404).with("code", "NoSuchUpload").method("POST").query("uploadId").times(0);
  struct Case {
    const char* name;
    Kind kind;
    Fault fault;
    bool joined;
  } cases[] = {
      {"an upload answered 500", Kind::Upload, answered500, true},
      {"an upload whose reply was dropped", Kind::Upload, dropped, true},
      {"an upload never joined", Kind::Upload, neverJoined, false},
      {"a copy answered 500", Kind::Copy, answered500, true},
      {"a copy whose reply was dropped", Kind::Copy, dropped, true},
      {"a copy never joined", Kind::Copy, neverJoined, false},
  };
  uint64_t seed = 61;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fyr().reset();
    fyr().createBucket(kBucket);
    const std::string data = pseudoRandom(static_cast<size_t>(2 * kMib + 5), seed++);
    const std::string older = pseudoRandom(data.size(), seed++);
    put("d/obj.bin", older);
    settleLog();
    fyr().clearLog();
    fyr().addFault(c.fault);
    Outcome o;
    if (c.kind == Kind::Upload) {
      const std::string path = local_.file("obj.zip");
      testfiles::write(path, data);
      o = program.cp({path, "oss://d/obj.bin", "-p=2"});
    } else {
      put("s/obj.bin", data);
      o = program.cp({"oss://s/obj.bin", "oss://d/obj.bin", "-p=2"});
    }
    fyr().clearFaults();
    settleLog();
    const auto log = fyr().requestLog();
    const int completions = countOf(log, [](const LoggedRequest& r) { return r.method == "POST" && r.queryParam("uploadId"); });
    EXPECT_EQ(fyr().pendingUploads(kBucket), 0);
    EXPECT_EQ(program.checkpointFiles(), std::vector<std::string>{});
    if (c.joined) {
      EXPECT_EQ(o.exitCode, 0) << o.output;
      EXPECT_TRUE(object("d/obj.bin") == data);
      EXPECT_EQ(completions, 2) << "the lost one and the retry that heard NoSuchUpload";
      EXPECT_EQ(countOf(log, [](const LoggedRequest& r) { return r.method == "PUT" && r.queryParam("partNumber"); }), 3)
          << "no part is sent again";
    } else {
      EXPECT_EQ(o.exitCode, 6) << o.output;
      EXPECT_NE(o.output.find("NoSuchUpload"), std::string::npos) << o.output;
      EXPECT_TRUE(object("d/obj.bin") == older);
    }
  }
}

// A body that moves less than the floor (1 KiB a second, over a window of one second here,
// while the socket time-out stays at its 310 s) is cut and tried again like any broken reply:
// an object's GET, a ranged GET of a part, a PUT and a part's upload whose body the service
// reads slowly. When every attempt trickles, the item fails and says it was too slow.
TEST_F(CpLostOrSlow, ABodyThatTricklesIsCutAndTriedAgain) {
  const auto shortFloor = [] { fyr::setBodyRateFloorForTest({1024, 1}); };
  const Fault trickle = Fault::trickle(50).method("GET");
  const Fault slowRead = Fault{"slow_read", {{"interval_ms", "50"}, {"seconds", "30"}}}.method("PUT");
  struct Case {
    const char* name;
    bool upload;
    size_t size;
    Fault once;    // slows one attempt
    Fault always;  // slows every attempt of one request
    const char* failure;
  } cases[] = {
      {"a download", false, 4000, trickle, Fault(trickle).times(0), "Download failed"},
      {"a part of a ranged download", false, static_cast<size_t>(3 * kMib + 1), Fault(trickle).header("Range").nth(2),
       Fault(trickle).header("Range").nth(2).times(2), "Download failed"},
      {"an upload", true, static_cast<size_t>(kMib / 2), Fault(slowRead).path("slow"),
       Fault(slowRead).path("slow").times(0), "Upload failed"},
      {"a part of an upload", true, static_cast<size_t>(3 * kMib + 1), Fault(slowRead).query("partNumber=1&"),
       Fault(slowRead).query("partNumber=1&").times(0), "Upload failed"},
  };
  uint64_t seed = 71;
  for (const auto& c : cases) {
    for (bool always : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (always ? ", every attempt" : ", one attempt"));
      fyr().reset();
      fyr().createBucket(kBucket);
      const std::string data = pseudoRandom(c.size, seed++);
      const std::string file = local_.file("slow.zip");
      std::filesystem::remove(file);
      const Fault& fault = always ? c.always : c.once;
      Outcome o;
      const auto started = std::chrono::steady_clock::now();
      if (c.upload) {
        testfiles::write(file, data);
        fyr().addFault(fault);
        o = program.cp({file, "oss://t/slow.bin", "-p=1"}, shortFloor);
      } else {
        put("t/slow.bin", data);
        fyr().addFault(fault);
        o = program.cp({"oss://t/slow.bin", file, "-p=1"}, shortFloor);
      }
      const auto took = std::chrono::steady_clock::now() - started;
      fyr().clearFaults();
      // Uncut, a trickle takes minutes and a slow reader holds the body for its 30 s.
      EXPECT_LT(took, std::chrono::seconds(15));
      if (!always) {
        EXPECT_EQ(o.exitCode, 0) << o.output;
        EXPECT_TRUE((c.upload ? object("t/slow.bin").value_or("") : testfiles::read(file)) == data);
      } else {
        EXPECT_EQ(o.exitCode, 6) << o.output;
        EXPECT_NE(o.output.find(c.failure), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("too slow"), std::string::npos) << o.output;
      }
    }
  }
}

}  // namespace
