// The long-work pool: a queue and the threads that empty it, started as the
// work comes.
#include "http/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/log.h"
#include "os/background.h"

namespace tlv::http {

struct WorkPool {
  mutable std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t most_threads = 1;
  std::size_t threads = 0;  // started
  std::size_t idle = 0;     // waiting for a task
  bool stopped = false;
};

namespace {

void run_pool(const WorkPoolPtr& pool) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(pool->mutex);
      ++pool->idle;
      pool->ready.wait(lock, [&] { return pool->stopped || !pool->queue.empty(); });
      --pool->idle;
      if (pool->queue.empty()) return;
      task = std::move(pool->queue.front());
      pool->queue.pop_front();
    }
    // A task that throws must not take the thread (and the pool) down.
    try {
      task();
    } catch (const std::exception& e) {
      log_line(std::string("[HILO] trabajo-http: ") + e.what());
    } catch (...) {
      log_line("[HILO] trabajo-http: excepción desconocida");
    }
  }
}

}  // namespace

WorkPoolPtr work_pool_start(std::size_t most_threads) {
  auto pool = std::make_shared<WorkPool>();
  pool->most_threads = std::max<std::size_t>(most_threads, 1);
  return pool;
}

bool work_pool_submit(const WorkPoolPtr& pool, std::function<void()> task) {
  {
    std::lock_guard lock(pool->mutex);
    if (pool->stopped) return false;
    // Every idle thread has a queued task to take already: one more thread,
    // while the bound allows. (It waits for this lock before it looks.)
    if (pool->queue.size() >= pool->idle && pool->threads < pool->most_threads &&
        os::start_background("trabajo-http", [pool] { run_pool(pool); })) {
      ++pool->threads;
    }
    if (pool->threads == 0) return false;
    pool->queue.push_back(std::move(task));
  }
  pool->ready.notify_one();
  return true;
}

std::size_t work_pool_threads(const WorkPool& pool) {
  std::lock_guard lock(pool.mutex);
  return pool.threads;
}

void work_pool_stop(WorkPool& pool) {
  {
    std::lock_guard lock(pool.mutex);
    pool.stopped = true;
  }
  pool.ready.notify_all();
}

}  // namespace tlv::http
