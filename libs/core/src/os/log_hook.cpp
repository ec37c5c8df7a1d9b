/*
 * Keeps one hook for the whole process behind a mutex. A caller copies the shared pointer under
 * the lock and calls through its copy, so a hook replaced meanwhile lives until that call returns.
 */
#include "os/log_hook.h"

#include <memory>
#include <mutex>

namespace tlv::os {
namespace {

std::mutex g_lock;
std::shared_ptr<const std::function<void(std::string_view)>> g_hook;

}  // namespace

void set_log_hook(std::function<void(std::string_view)> hook) {
  auto next = hook ? std::make_shared<const std::function<void(std::string_view)>>(std::move(hook))
                   : nullptr;
  std::lock_guard guard(g_lock);
  g_hook = std::move(next);
}

void log_hooked(std::string_view message) {
  std::shared_ptr<const std::function<void(std::string_view)>> hook;
  {
    std::lock_guard guard(g_lock);
    hook = g_hook;
  }
  // Called outside the lock: the log takes its own.
  if (hook) (*hook)(message);
}

}  // namespace tlv::os
