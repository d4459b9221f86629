// The program break belongs to the C library's malloc alone. Every program that can load the roots
// module answers sbrk, as the libraries loaded later call it, itself: a query as the kernel answers
// it, every move refused with ENOMEM, so that such a library takes its memory from mmap as it does
// wherever the break cannot grow.
//
// Why: MPSolve brings tcmalloc, which the module's load starts (never as the allocator: every
// malloc and free binds to the C library's first) and which takes its first pages with sbrk on the
// thread that loads the module. The C library moves the break under its own arena's lock, which no
// other caller of sbrk holds, so the two read the same old break and both take the pages after it:
// the allocator's chunks and tcmalloc's lists then lie in the same memory and corrupt each other
// (a crash where a thread that used tcmalloc ends, "corrupted double-linked list" in glibc).
#pragma once

#include <cstdint>

namespace analysis {

// True where libraries loaded from now on bind sbrk to the refusal above (the program exports it
// ahead of the C library's). Loading the module anywhere else would risk the heap.
bool BreakKeptToMalloc() noexcept;

// The moves of the break refused so far.
std::uint64_t RefusedBreakMoves() noexcept;

}  // namespace analysis
