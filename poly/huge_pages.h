// The hint that a block about to be filled whole should take huge pages, where they fit whole in
// it: a fault then brings 2 MiB instead of 512 faults bringing 4 KiB each. Only a hint; where the
// system declines it, ordinary pages serve and nothing else changes.
#pragma once

#include <cstddef>

namespace poly {

// Blocks shorter than this take no advice: less than one huge page may fit whole in them, and
// a huge page mostly outside the bytes used would only raise the memory taken.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// bytes rounded up to whole pages of the system, and to whole huge pages.
std::size_t WholePages(std::size_t bytes) noexcept;
std::size_t WholeHugePages(std::size_t bytes) noexcept;

// Advises huge pages over the 2 MiB-aligned part of [block, block + bytes); the block must have
// been mapped (or allocated) whole for the caller, who fills it whole soon after.
void AdviseHugePages(void* block, std::size_t bytes) noexcept;

// A fresh mapping of `bytes` (a whole number of pages) for a block the caller fills whole soon
// after; one of kHugePageAdviceBytes or more begins on a huge page's boundary, so that each of its
// whole huge pages can take one, and is advised so. Null where the system has no room; released
// with munmap(block, bytes).
void* MapBlock(std::size_t bytes) noexcept;

// Storage for a buffer that is filled whole soon after it is taken, as a transform's is: from
// the heap where it is shorter than a huge page, else a block mapped as MapBlock maps it, which
// faults a huge page at a time and goes back to the system when given back. Throws
// std::bad_alloc where there is no room.
void* TakeBuffer(std::size_t bytes);
// Gives back what TakeBuffer(bytes) took.
void GiveBackBuffer(void* buffer, std::size_t bytes) noexcept;

}  // namespace poly
