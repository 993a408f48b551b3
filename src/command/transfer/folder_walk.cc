/*
 * Runs a folder tree as tasks on one queue. A listing task passes each page to the page step and
 * queues a listing for each sub-folder, and a folder's finish task is queued when its count of
 * unfinished children falls to zero. Finishing a folder releases one child of its parent, so
 * completion climbs from the leaves to the root, which wakes run. The queue and the two flags are
 * guarded by one lock; the counts are atomic.
 */
#include "command/transfer/folder_walk.h"

#include <utility>

#include "command/i18n/format.h"
#include "command/transfer/listing_pager.h"

namespace command {

// A node keeps its parent alive but the parent holds no pointer back, so there is no ownership
// cycle.
struct FolderChild::Node {
  std::string folder;
  std::shared_ptr<Node> parent;  // none for the root
  // The folder's own listing plus every child not finished yet.
  std::atomic<int64_t> pending{1};
};

void FolderChild::done() const { walk_->release(node_); }

FolderWalk::FolderWalk(const fyr::FyrClient& client, fyr::ListObjectsInput input, Steps steps, int workers)
    : client_(client), input_(std::move(input)), steps_(std::move(steps)), workers_(workers) {
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of one worker.
  if (workers_ < 1) workers_ = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// After a completed run threads_ is empty; threads still joinable must be joined, because
// destroying one ends the program.
FolderWalk::~FolderWalk() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void FolderWalk::run(const std::string& root) {
  auto node = std::make_shared<Node>();
  node->folder = root;
  push([this, node] { list(node); });
  for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
  {
    std::unique_lock<std::mutex> guard(lock_);
    finished_.wait(guard, [this] { return rootFinished_; });
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void FolderWalk::push(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void FolderWalk::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return closing_ || !queue_.empty(); });
      // Closing alone does not end a worker: tasks still queued are run first.
      if (queue_.empty()) return;
      // The newest first: the walk goes deep before wide, so few folders are open at a time.
      task = std::move(queue_.back());
      queue_.pop_back();
    }
    task();
  }
}

void FolderWalk::list(const std::shared_ptr<Node>& node) {
  fyr::ListObjectsInput input = input_;
  input.Prefix = node->folder;
  input.Delimiter = "/";
  input.MaxKeys = kListPageKeys;
  ListingPager pager(clientPageFetcher(client_, input), input.Bucket);
  const ListingBounds bounds{input.Bucket, node->folder, steps_.ownOutput};
  const std::function<FolderChild()> hold = [this, node] {
    node->pending.fetch_add(1);
    return FolderChild(this, node);
  };
  auto isStopped = [this] { return steps_.stopped && steps_.stopped(); };
  auto failed = walkListingPages(
      isStopped, pager, bounds,
      [&](int64_t cost, const std::string& requestId) {
        return i18n::format("List objects in the bucket [%s] to delete successfully, cost [%d], request id [%s]",
                            {input.Bucket, cost, requestId});
      },
      [&](const fyr::ListObjectsOutput& page) {
        if (steps_.page) steps_.page(node->folder, page, hold);
        for (const std::string& sub : page.CommonPrefixes) {
          if (isStopped()) break;
          auto child = std::make_shared<Node>();
          child->folder = sub;
          child->parent = node;
          // Counted before the push, since another worker could list and finish the child at once
          // and take the parent to zero too early.
          node->pending.fetch_add(1);
          push([this, child] { list(child); });
        }
      },
      [&](const std::string& lastMarker) {
        return i18n::format("List objects to delete finished, bucket [%s], folder [%s], marker [%s]",
                            {input.Bucket, node->folder, lastMarker});
      });
  if (failed && steps_.listError) steps_.listError(node->folder, *failed);
  // Gives up the count of 1 the node began with, after a failed listing too, or the ancestors
  // would never finish.
  release(node);
}

void FolderWalk::release(const std::shared_ptr<Node>& node) {
  // fetch_sub returns the old value, so just the caller that saw 1 queues the finish. With two
  // sub-folders and one held object the count is 4, and the fourth release queues it.
  if (node->pending.fetch_sub(1) != 1) return;
  push([this, node] { finish(node); });
}

void FolderWalk::finish(const std::shared_ptr<Node>& node) {
  if (steps_.finish) steps_.finish(node->folder);
  if (node->parent) {
    release(node->parent);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    rootFinished_ = true;
  }
  finished_.notify_all();
}

}  // namespace command
