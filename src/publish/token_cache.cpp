// Access tokens in memory, each until shortly before it expires.
#include <map>
#include <mutex>

#include "common/clock.h"
#include "publish/internal.h"

namespace tlv::publish {

namespace {

struct CachedToken {
  std::string token;
  // The margin is already taken off, so this is compared with the clock as it stands.
  SteadyTime expiry;
};

// Every use of cache() in this file happens with this lock held.
std::mutex& cache_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, CachedToken>& cache() {
  static std::map<std::string, CachedToken> map;
  return map;
}

}  // namespace

// 3600 seconds become 3480. A missing, negative or non-integer value falls back to 2880, which is
// 48 minutes.
std::chrono::seconds token_lifetime(const Json& expires_in) {
  // Two minutes of margin, so an upload never starts on a token about to lapse.
  if (expires_in.is_number_unsigned() ||
      (expires_in.is_number_integer() && expires_in.get<std::int64_t>() >= 0)) {
    auto seconds = expires_in.get<std::uint64_t>();
    // Compared before subtracting, because an unsigned value below 120 would wrap round to a huge
    // lifetime.
    return std::chrono::seconds(seconds < 120 ? 0 : static_cast<std::int64_t>(seconds - 120));
  }
  return std::chrono::seconds(2880);
}

void access_token_store(const std::string& network, const std::string& token,
                        const Json& expires_in) {
  auto expiry = steady_now() + token_lifetime(expires_in);
  std::lock_guard hold(cache_lock());
  cache()[network] = CachedToken{token, expiry};
}

std::optional<std::string> access_token_cached(const std::string& network) {
  std::lock_guard hold(cache_lock());
  auto it = cache().find(network);
  // With a lifetime of 0 the token counts as expired at once. An expired entry stays in the map
  // until it is replaced or erased.
  if (it == cache().end() || steady_now() >= it->second.expiry) return std::nullopt;
  return it->second.token;
}

void access_token_forget(const std::string& network) {
  std::lock_guard hold(cache_lock());
  cache().erase(network);
}

void token_cache_reset() {
  std::lock_guard hold(cache_lock());
  cache().clear();
}

}  // namespace tlv::publish
