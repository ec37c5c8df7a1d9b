// The long-work pool: a queue and the threads that empty it.
#include "http/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/log.h"
#include "os/background.h"

namespace tlv::http {

struct WorkPool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  bool stopped = false;
};

namespace {

void run_pool(const WorkPoolPtr& pool) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(pool->mutex);
      pool->ready.wait(lock, [&] { return pool->stopped || !pool->queue.empty(); });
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

WorkPoolPtr work_pool_start(std::size_t threads) {
  auto pool = std::make_shared<WorkPool>();
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    if (!os::start_background("trabajo-http", [pool] { run_pool(pool); })) break;
    std::lock_guard lock(pool->mutex);
    ++pool->threads;
  }
  return pool;
}

bool work_pool_submit(WorkPool& pool, std::function<void()> task) {
  {
    std::lock_guard lock(pool.mutex);
    if (pool.threads == 0 || pool.stopped) return false;
    pool.queue.push_back(std::move(task));
  }
  pool.ready.notify_one();
  return true;
}

void work_pool_stop(WorkPool& pool) {
  {
    std::lock_guard lock(pool.mutex);
    pool.stopped = true;
  }
  pool.ready.notify_all();
}

}  // namespace tlv::http
