// The long-work pool: tasks run off the caller's thread, at most as many at
// once as the pool has threads, all of them in the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/work_pool.h"

using namespace tlv::http;

namespace {

// Tasks that block until the gate opens, counting how many run at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0;
  int most = 0;
  int done = 0;

  void task() {
    std::unique_lock lock(mutex);
    ++running;
    most = std::max(most, running);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --running;
    ++done;
    changed.notify_all();
  }
};

TEST(WorkPool, BlockedTasksHoldOnlyThePoolsThreads) {
  auto pool = work_pool_start(2);
  Gate gate;
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(work_pool_submit(pool, [&gate, &ran_on] {
      {
        std::lock_guard lock(gate.mutex);
        ran_on = std::this_thread::get_id();
      }
      gate.task();
    }));
  // The caller goes on while both threads are blocked.
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.running == 2; });
    EXPECT_EQ(gate.done, 0);
    EXPECT_NE(ran_on, caller);
    gate.open = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [&] { return gate.done == 6; });
    EXPECT_EQ(gate.most, 2);
  }
  work_pool_stop(*pool);
}

// Threads start as tasks come while every thread is busy, up to the bound;
// a task that finds an idle thread starts none.
TEST(WorkPool, ThreadsStartAsBusyOnesAreNeeded) {
  auto pool = work_pool_start(8);
  EXPECT_EQ(work_pool_threads(*pool), 0u);
  Gate quick;
  quick.open = true;
  ASSERT_TRUE(work_pool_submit(pool, [&quick] { quick.task(); }));
  {
    std::unique_lock lock(quick.mutex);
    quick.changed.wait(lock, [&] { return quick.done == 1; });
  }
  EXPECT_EQ(work_pool_threads(*pool), 1u);

  // Six tasks that hang: all six run at once, none waits for another.
  Gate gate;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(work_pool_submit(pool, [&gate] { gate.task(); }));
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.running == 6; });
  }
  EXPECT_LE(work_pool_threads(*pool), 7u);
  // A seventh and eighth hanging task still run; a ninth waits for a thread.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(work_pool_submit(pool, [&gate] { gate.task(); }));
  {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.running == 8; });
    EXPECT_EQ(work_pool_threads(*pool), 8u);
    gate.open = true;
    gate.changed.notify_all();
    gate.changed.wait(lock, [&] { return gate.done == 9; });
    EXPECT_EQ(gate.most, 8);
  }
  EXPECT_EQ(work_pool_threads(*pool), 8u);
  work_pool_stop(*pool);
}

TEST(WorkPool, AThrowingTaskLeavesThePoolWorking) {
  auto pool = work_pool_start(1);
  Gate gate;
  gate.open = true;
  ASSERT_TRUE(work_pool_submit(pool, [] { throw std::runtime_error("x"); }));
  ASSERT_TRUE(work_pool_submit(pool, [&gate] { gate.task(); }));
  std::unique_lock lock(gate.mutex);
  gate.changed.wait(lock, [&] { return gate.done == 1; });
  lock.unlock();
  work_pool_stop(*pool);
  // A stopped pool takes nothing more: its caller runs the task itself.
  EXPECT_FALSE(work_pool_submit(pool, [] {}));
}

}  // namespace
