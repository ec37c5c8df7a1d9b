#pragma once
// Shared inside the publishing module only.
#include <mutex>

namespace tlv::publish {

// Held around every load-change-write of "redes.json".
std::mutex& accounts_lock();
void errors_reset();
void token_cache_reset();
void pending_reset();

}  // namespace tlv::publish
