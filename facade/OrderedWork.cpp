// Work done on several threads and handed on in submission order.
#include "OrderedWork.h"

#include <algorithm>

namespace structure {

// Each submitted item sits in two queues: workers take it from `waiting`, while it stays in
// `in_flight` until the submitting thread pops it and runs its `then`. The mutex covers queue
// changes and flags, but `work` and `then` run outside it. `submit` and `finish` belong to one
// thread, which alone changes `in_flight`.
OrderedWork::OrderedWork(std::size_t threads, std::size_t window)
    : window(std::max(window, std::max<std::size_t>(threads, 1))) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i)
    workers.emplace_back([this] { work_loop(); });
}

OrderedWork::~OrderedWork() {
  finish();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so a worker about to sleep cannot miss the wake-up.
    stopping = true;
  }
  work_ready.notify_all();
  for (std::thread &worker : workers)
    worker.join();
}

void OrderedWork::submit(std::function<void()> work,
                         std::function<void()> then) {
  auto item = std::make_shared<Item>();
  item->work = std::move(work);
  item->then = std::move(then);
  {
    std::lock_guard<std::mutex> lock(mutex);
    in_flight.push_back(item);
    waiting.push_back(item);
  }
  work_ready.notify_one();
  hand_on_front(false);
  // With a window of 1, each `submit` waits for its own item.
  while (in_flight.size() >= window)
    hand_on_front(true);
}

void OrderedWork::finish() {
  while (!in_flight.empty())
    hand_on_front(true);
}

void OrderedWork::work_loop() {
  for (;;) {
    std::shared_ptr<Item> item;
    {
      std::unique_lock<std::mutex> lock(mutex);
      work_ready.wait(lock, [this] { return stopping || !waiting.empty(); });
      // Stopping ends a worker only once `waiting` is empty.
      if (waiting.empty())
        return;
      item = waiting.front();
      waiting.pop_front();
    }
    item->work();
    {
      std::lock_guard<std::mutex> lock(mutex);
      item->done = true;
    }
    item_done.notify_all();
  }
}

void OrderedWork::hand_on_front(bool wait) {
  for (;;) {
    std::shared_ptr<Item> front;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (in_flight.empty())
        return;
      if (wait)
        item_done.wait(lock, [this] { return in_flight.front()->done; });
      if (!in_flight.front()->done)
        return;
      front = in_flight.front();
      in_flight.pop_front();
    }
    front->then();
    // Only the first item is waited for; later ones go on if already done.
    wait = false;
  }
}

} // namespace structure
