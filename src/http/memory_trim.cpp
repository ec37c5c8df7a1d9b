// Memory handed back to the system once large replies stop coming. Trimming
// right after every listing made the next one fault its working memory back
// in page by page; a page polling the list pays that only once, and an idle
// program still ends up small.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/routes.h"
#include "os/background.h"
#include "os/memory.h"

namespace tlv::http {
namespace {

constexpr auto kQuiet = std::chrono::seconds(1);

struct Trimmer {
  std::mutex mutex;
  std::condition_variable wake;
  std::chrono::steady_clock::time_point last{};
  bool pending = false;
  bool started = false;
};

// Never destroyed: its thread may still wait on it while the program exits.
Trimmer& trimmer() {
  static Trimmer* t = new Trimmer;
  return *t;
}

void trim_loop() {
  Trimmer& t = trimmer();
  std::unique_lock lock(t.mutex);
  for (;;) {
    t.wake.wait(lock, [&] { return t.pending; });
    // Wait until a full quiet second passed since the last large reply.
    const auto quiet = [&] { return std::chrono::steady_clock::now() >= t.last + kQuiet; };
    while (!t.wake.wait_until(lock, t.last + kQuiet, quiet)) {
    }
    t.pending = false;
    lock.unlock();
    os::memory_give_back();
    lock.lock();
  }
}

}  // namespace

void memory_give_back_when_quiet() {
  Trimmer& t = trimmer();
  std::lock_guard lock(t.mutex);
  t.last = std::chrono::steady_clock::now();
  t.pending = true;
  if (!t.started) {
    if (os::start_background("memoria", trim_loop)) {
      t.started = true;
    } else {
      t.pending = false;  // no thread: trim now, as before
      os::memory_give_back();
    }
  }
  t.wake.notify_one();
}

}  // namespace tlv::http
