#include <cstdlib>  // defines __GLIBC__ on the GNU C library

#include "os/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tlv::os {

void memory_limits_at_start() {
#if defined(__GLIBC__)
  // Two pools for the six request workers and the job threads: malloc's
  // contention is small next to the I/O they do.
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold also stops glibc from raising it (up to 32 MB) after
  // the first large block is freed, which would keep later reply buffers in
  // the pools.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

void memory_give_back() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tlv::os
