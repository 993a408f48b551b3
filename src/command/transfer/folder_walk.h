#pragma once
// A bottom-up walk of a folder tree on a file-system bucket, where a folder's key can go only
// after everything below it. Folders are listed one level at a time (delimiter "/") on a fixed
// pool of one worker per processor; each folder counts its unfinished children (the listing
// itself, work handed out for its objects, its sub-folders), and the thread that finishes a
// folder's last child queues the folder's own finish step on the same pool. So a tree of any
// number of folders runs on a fixed number of threads, and no thread ever waits for a folder.
//
// The walk lists; what is done with the objects of a page and with a finished folder belongs to
// its user (rm deletes both, a folder move's clean-up only the folder keys). Each folder's
// listing goes through the one listing walk, so an object or sub-folder that the reply names
// outside the folder is never handed on, nor walked.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assist/error.h"
#include "fyr/client.h"
#include "fyr/output_bucket.h"

namespace command {

class FolderWalk;

// One unfinished child of a listed folder (work handed out for one of its objects). Copies
// stand for the same child; exactly one of them must call done(), from any thread.
class FolderChild {
 public:
  // Marks the child finished; the folder finishes when it was its last.
  void done() const;

 private:
  friend class FolderWalk;
  struct Node;
  FolderChild(FolderWalk* walk, std::shared_ptr<Node> node) : walk_(walk), node_(std::move(node)) {}
  FolderWalk* walk_;
  std::shared_ptr<Node> node_;
};

class FolderWalk {
 public:
  struct Steps {
    // Called on a walk worker for each page of folder's listing, before its sub-folders are
    // queued; work on an object that ends later holds a child (hold()) until it is done.
    std::function<void(const std::string& folder, const fyr::ListObjectsOutput& page,
                       const std::function<FolderChild()>& hold)>
        page;
    // Called on a walk worker once the listing of folder and every child below it are finished.
    std::function<void(const std::string& folder)> finish;
    // The first error of every folder's listing goes here (the folder still finishes).
    std::function<void(const std::string& folder, const assist::Error& err)> listError;
    // True when the walk must list no further page, object or sub-folder.
    std::function<bool()> stopped;
    // Objects and sub-folders beginning with it are the run's own output: neither handed to
    // page nor walked. Empty for none.
    std::string ownOutput;
  };

  // A walk of listings like input (its Bucket and RequestPayer; Prefix, Delimiter and MaxKeys
  // are set per folder) on client with `workers` threads (below 1: one per processor).
  FolderWalk(const fyr::FyrClient& client, fyr::ListObjectsInput input, Steps steps, int workers = 0);
  ~FolderWalk();
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // Walks the tree below root (root itself finishes last) and returns once every finish step
  // has run. Once per walk.
  void run(const std::string& root);

  // The number of threads the walk runs on.
  int workers() const { return workers_; }

 private:
  friend class FolderChild;
  using Node = FolderChild::Node;

  void push(std::function<void()> task);
  void work();
  void list(const std::shared_ptr<Node>& node);
  void release(const std::shared_ptr<Node>& node);
  void finish(const std::shared_ptr<Node>& node);

  const fyr::FyrClient& client_;
  fyr::ListObjectsInput input_;
  Steps steps_;
  int workers_;
  std::mutex lock_;
  std::condition_variable wake_;      // workers: a task was queued, or the walk closes
  std::condition_variable finished_;  // run: the root finished
  std::deque<std::function<void()>> queue_;
  bool rootFinished_ = false;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace command
