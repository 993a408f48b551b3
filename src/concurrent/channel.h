#pragma once
// A bounded FIFO hand-over point between threads. With a capacity of N > 0 a sender waits only
// while N items wait; with a capacity of 0 a sender waits until a receiver has taken its item.
// Items are received in the order they were handed over. After close, senders are refused and
// receivers get what is left, then nothing.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace concurrent {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Hands `item` over, waiting as the capacity requires; false when the channel is (or gets) closed.
  bool send(T item) { return sendUntil(std::move(item), std::nullopt); }
  // send, giving up after `timeout`; false when the item was not taken in time or the channel closed.
  bool sendFor(T item, std::chrono::nanoseconds timeout) {
    return sendUntil(std::move(item), std::chrono::steady_clock::now() + timeout);
  }
  // The next item, waiting for one; nothing once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lk(m_);
    changed_.wait(lk, [&] { return !buffer_.empty() || !waiting_.empty() || closed_; });
    return takeLocked();
  }
  // receive, giving up after `timeout`; `timedOut` tells a time-out from the closed end.
  std::optional<T> receiveFor(std::chrono::nanoseconds timeout, bool& timedOut) {
    std::unique_lock lk(m_);
    timedOut = !changed_.wait_for(lk, timeout, [&] { return !buffer_.empty() || !waiting_.empty() || closed_; });
    if (timedOut) return std::nullopt;
    return takeLocked();
  }
  // Refuses further items; waiting senders give up, receivers drain what was accepted.
  void close() {
    std::lock_guard lk(m_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  struct Pending {
    T item;
    bool taken = false;
  };

  bool sendUntil(T item, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lk(m_);
    if (closed_) return false;
    if (waiting_.empty() && buffer_.size() < capacity_) {
      buffer_.push_back(std::move(item));
      changed_.notify_all();
      return true;
    }
    Pending p{std::move(item)};
    auto it = waiting_.insert(waiting_.end(), &p);
    changed_.notify_all();
    auto done = [&] { return p.taken || closed_; };
    if (deadline) {
      changed_.wait_until(lk, *deadline, done);
    } else {
      changed_.wait(lk, done);
    }
    if (p.taken) return true;
    waiting_.erase(it);
    return false;
  }

  // Takes the front item; a waiting sender's item then moves into the freed place.
  std::optional<T> takeLocked() {
    std::optional<T> out;
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      if (!waiting_.empty() && buffer_.size() < capacity_) admitFirstWaiting(true);
    } else if (!waiting_.empty()) {
      out.emplace(std::move(waiting_.front()->item));
      admitFirstWaiting(false);
    }
    if (out) changed_.notify_all();
    return out;
  }

  void admitFirstWaiting(bool intoBuffer) {
    Pending* p = waiting_.front();
    if (intoBuffer) buffer_.push_back(std::move(p->item));
    p->taken = true;
    waiting_.pop_front();
  }

  const std::size_t capacity_;
  std::mutex m_;
  std::condition_variable changed_;
  std::deque<T> buffer_;
  std::list<Pending*> waiting_;
  bool closed_ = false;
};

}  // namespace concurrent
