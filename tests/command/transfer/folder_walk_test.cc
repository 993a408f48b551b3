// The folder walk against the stand-in: each folder finishes after every folder and every held
// child below it, and only on the walk's own threads; a listing error still finishes the folder.

#include "command/transfer/folder_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "command/core/client.h"
#include "task_fixture.h"

namespace {

class FolderWalkTest : public tasktest::BucketTask {
 protected:
  void SetUp() override {
    BucketTask::SetUp();
    standin().reset();
    standin().createBucket("bkt", true);
  }
  fyr::ListObjectsInput input() const {
    fyr::ListObjectsInput in;
    in.Bucket = "bkt";
    return in;
  }
};

TEST_F(FolderWalkTest, FoldersFinishAfterEverythingBelowThem) {
  for (const char* k : {"r/a", "r/s/b", "r/s/c", "r/s/t/d", "r/u/", "r/v/w/e"}) standin().putObject("bkt", k, "x");
  std::mutex lock;
  std::vector<std::string> order;  // objects when their held work ends, folders when they finish
  std::set<std::thread::id> threads;
  command::FolderWalk::Steps steps;
  steps.page = [&](const std::string&, const fyr::ListObjectsOutput& page,
                   const std::function<command::FolderChild()>& hold) {
    for (const auto& c : page.Contents) {
      // "r/u/" is a folder's own key; holding it as an object too would put it in the order twice
      // and make 12 entries instead of 11.
      if (c.Key.ends_with("/")) continue;
      command::FolderChild child = hold();
      // The object's work ends later, on a thread of its own.
      std::thread([&, key = c.Key, child] {
        // The delay gives a walk that does not wait for held children time to finish the folder
        // first, which the order check would then show.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        {
          std::lock_guard<std::mutex> g(lock);
          order.push_back(key);
        }
        // The key is recorded before the child is released. The other way round, the folder could
        // finish and enter the order ahead of its object.
        child.done();
      }).detach();
    }
  };
  steps.finish = [&](const std::string& folder) {
    std::lock_guard<std::mutex> g(lock);
    order.push_back(folder);
    threads.insert(std::this_thread::get_id());
  };
  command::FolderWalk walk(*command::fyrClient(), input(), steps, 2);
  walk.run("r/");
  std::lock_guard<std::mutex> g(lock);
  // Five objects (r/a, r/s/b, r/s/c, r/s/t/d, r/v/w/e) and six folders (r/, r/s/, r/s/t/, r/u/,
  // r/v/, r/v/w/), each once.
  ASSERT_EQ(order.size(), 11u) << testing::PrintToString(order);
  auto pos = [&](const std::string& k) { return std::find(order.begin(), order.end(), k) - order.begin(); };
  for (const auto& item : order) {
    for (const auto& folder : order) {
      // Compares an entry with its ancestors at every depth: "r/s/t/d" must come before "r/s/t/",
      // "r/s/" and "r/".
      if (folder.ends_with("/") && item != folder && item.starts_with(folder)) {
        EXPECT_LT(pos(item), pos(folder)) << item << " before " << folder;
      }
    }
  }
  EXPECT_EQ(order.back(), "r/");
  EXPECT_LE(threads.size(), 2u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(FolderWalkTest, AFailedListingStillFinishesItsFolder) {
  for (const char* k : {"r/a/x", "r/b/y"}) standin().putObject("bkt", k, "x");
  // The encoded prefix limits the fault to the listing of "r/a/", and times(0) leaves it in place
  // when the request is repeated.
  standin().addFault(testsupport::Fault::status(500).method("GET").query("prefix=r%2Fa%2F").times(0));
  std::vector<std::string> finished;
  std::vector<std::string> failed;
  std::mutex lock;
  command::FolderWalk::Steps steps;
  steps.finish = [&](const std::string& f) {
    std::lock_guard<std::mutex> g(lock);
    finished.push_back(f);
  };
  steps.listError = [&](const std::string& f, const assist::Error&) {
    std::lock_guard<std::mutex> g(lock);
    failed.push_back(f);
  };
  command::FolderWalk walk(*command::fyrClient(), input(), steps);
  walk.run("r/");
  // Two sibling folders may finish in either order, so only the set of names is compared.
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(finished, (std::vector<std::string>{"r/", "r/a/", "r/b/"}));
  EXPECT_EQ(failed, std::vector<std::string>{"r/a/"});
}

TEST_F(FolderWalkTest, AStoppedWalkListsNoMoreButFinishesWhatItOpened) {
  for (const char* k : {"r/a/x", "r/b/y"}) standin().putObject("bkt", k, "x");
  int pages = 0;
  std::vector<std::string> finished;
  command::FolderWalk::Steps steps;
  // Turns true once the first page is handed over, so "r/a/" and "r/b/", found on that page, are
  // never opened and do not finish either.
  steps.stopped = [&] { return pages > 0; };
  steps.page = [&](const std::string&, const fyr::ListObjectsOutput&, const std::function<command::FolderChild()>&) {
    ++pages;
  };
  steps.finish = [&](const std::string& f) { finished.push_back(f); };
  // With one thread the steps do not run side by side, which lets them change the counter and the
  // list without a lock.
  command::FolderWalk walk(*command::fyrClient(), input(), steps, 1);
  walk.run("r/");
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(finished, std::vector<std::string>{"r/"});
}

}  // namespace
