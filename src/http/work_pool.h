#pragma once
// A small set of threads with one queue, for requests whose work can take
// long (calls to outside services, ffmpeg renders): they wait here instead
// of holding the request workers that every other request needs.
#include <cstddef>
#include <functional>
#include <memory>

namespace tlv::http {

struct WorkPool;
using WorkPoolPtr = std::shared_ptr<WorkPool>;

// A pool of at most `most_threads` threads (at least one) that take tasks in
// arrival order. A thread starts when a task comes and every thread started
// so far is busy, so a pool that is never used has none. The threads hold the
// pool and are never joined; they end after work_pool_stop once the queue is
// empty.
WorkPoolPtr work_pool_start(std::size_t most_threads);

// Queues the task. Answers false when the pool has no thread (none could be
// started) or was stopped: the caller then runs the task itself.
bool work_pool_submit(const WorkPoolPtr& pool, std::function<void()> task);

// How many threads the pool has started (tests).
std::size_t work_pool_threads(const WorkPool& pool);

// Lets the threads end once what is queued has run (tests).
void work_pool_stop(WorkPool& pool);

}  // namespace tlv::http
