// Work done on several threads and handed on in the order it was given.
//
// The routines of one input are analysed in parallel, but their reports and
// structured output must come out in file order, byte for byte what one
// thread writes. Each item has a part that runs on any worker thread and a
// part that runs on the calling thread, in submission order, once the item's
// work is done. At most a fixed number of items are in flight, so memory
// stays proportional to that number times the largest item.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace structure {

class OrderedWork {
public:
  /// `threads` workers (at least 1); at most `window` items in flight (at
  /// least `threads`).
  OrderedWork(std::size_t threads, std::size_t window);
  /// Finishes every item (`finish`) and stops the workers.
  ~OrderedWork();
  OrderedWork(const OrderedWork &) = delete;
  OrderedWork &operator=(const OrderedWork &) = delete;

  /// Queues `work` for a worker; `then` runs on the calling thread after
  /// `work` and after the `then` of every item submitted before. May run
  /// the `then` of earlier items, and waits while the window is full.
  void submit(std::function<void()> work, std::function<void()> then);
  /// Runs the `then` of every item submitted, waiting for their work.
  void finish();

private:
  struct Item {
    std::function<void()> work;
    std::function<void()> then;
    bool done = false;
  };

  std::size_t window;
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable item_done;
  /// Items in submission order, from the oldest whose `then` has not run.
  std::deque<std::shared_ptr<Item>> in_flight;
  /// Items whose work no worker has taken yet, oldest first.
  std::deque<std::shared_ptr<Item>> waiting;
  bool stopping = false;
  std::vector<std::thread> workers;

  void work_loop();
  /// Runs the `then` of the finished items at the front; with `wait`, waits
  /// for the front item first.
  void hand_on_front(bool wait);
};

} // namespace structure
