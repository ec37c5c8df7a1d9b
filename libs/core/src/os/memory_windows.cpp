#include <malloc.h>

#include "os/memory.h"

namespace tlv::os {

// The C runtime's heap is one heap for all threads, with its own handling of
// small blocks; nothing to set at start.
void memory_limits_at_start() {}

// Returns the heap's free pages to the system.
void memory_give_back() { _heapmin(); }

}  // namespace tlv::os
