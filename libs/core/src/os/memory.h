#pragma once
// The allocator's hold on memory. A listing of thousands of clips allocates
// and frees tens of megabytes on whichever worker thread serves it; without
// limits each thread's pool keeps its peak and the program's resident
// memory grows with every thread that ever served a large reply.
namespace tlv::os {

// Once at start, before any thread: few allocator pools, and large blocks
// always mapped on their own so that freeing them returns them.
void memory_limits_at_start();

// After a large piece of work: hands the free memory of every pool back to
// the system.
void memory_give_back();

}  // namespace tlv::os
