#pragma once
// Independent pieces of one request's work spread over a few threads.
#include <cstddef>
#include <functional>

namespace tlv {

// Calls work(i) once for every i below `count`, on up to `threads` threads
// (the caller's included), and returns when all are done. Pieces are taken
// in index order; an exception of a piece is thrown again here after the
// others finished.
void parallel_for(std::size_t count, std::size_t threads,
                  const std::function<void(std::size_t)>& work);

// Threads worth using for file-system work of one request: a few, not every
// core, since the other request workers and the renders share them.
std::size_t parallel_file_threads();

}  // namespace tlv
