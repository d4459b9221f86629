// How a block about to be filled whole meets its pages: the hint that it should take huge pages,
// where they fit whole in it and pay on this system (a fault then brings 2 MiB instead of 512
// faults bringing 4 KiB each), and its faulting in on every thread where one thread fills it.
// Only hints; where the system declines them, ordinary pages serve and nothing else changes.
#pragma once

#include <cstddef>
#include <filesystem>

namespace poly {

// Blocks shorter than this take no advice: less than one huge page may fit whole in them, and
// a huge page mostly outside the bytes used would only raise the memory taken.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// bytes rounded up to whole pages of the system, and to whole huge pages.
std::size_t WholePages(std::size_t bytes) noexcept;
std::size_t WholeHugePages(std::size_t bytes) noexcept;

// Whether fresh huge pages come faster than ordinary ones here, as they mostly do. Not in a
// virtual machine whose kernel reports its free memory to the host (a balloon device with free
// page reporting), which takes every free run of a huge page's size or more back after a moment:
// a fresh huge page then has to be given again by the host a small page at a time, and came five
// times slower a byte than ordinary pages (64 MiB: 213-265 ms against 44-53 on one thread, 35-51
// against 8-10 on eight), which the kernel takes from runs too short to have been reported.
// Decided once, from the devices the system lists under /sys.
bool HugePagesPay() noexcept;
// The same decision from a tree laid out as /sys is.
bool HugePagesPayUnder(const std::filesystem::path& sys) noexcept;
// The advice for madvise over a block filled whole, aligned to huge pages: huge pages where they
// pay, else ordinary ones, also where the system would give huge pages unasked. 0 where the
// system takes no such advice.
int PageSizeAdvice() noexcept;

// Advises the page size that pays (PageSizeAdvice) over the 2 MiB-aligned part of
// [block, block + bytes); the block must have been mapped (or allocated) whole for the caller, who
// fills it whole soon after.
void AdvisePageSize(void* block, std::size_t bytes) noexcept;

// Faults in the pages of [block, block + bytes) on the threads of the arena at once, where there
// are several and the block is long, for a block one thread is about to fill whole: each page's
// fault then waits on the others' instead of on the filling, which ordinary pages made the one
// thread's longest wait (44-53 ms for 64 MiB on one thread, 8-10 ms on eight). Writes nothing;
// where the system cannot, the filling meets the faults as before.
void FaultInOnThreads(void* block, std::size_t bytes) noexcept;

// A fresh mapping of `bytes` (a whole number of pages) for a block the caller fills whole soon
// after; one of kHugePageAdviceBytes or more begins on a huge page's boundary, so that each of its
// whole huge pages can take one, and is advised as AdvisePageSize advises. Null where the system
// has no room; released with munmap(block, bytes).
void* MapBlock(std::size_t bytes) noexcept;

// Storage for a buffer that is filled whole soon after it is taken, as a transform's is: from
// the heap where it is shorter than a huge page, else a block mapped as MapBlock maps it, which
// faults a huge page at a time where they pay and goes back to the system when given back. Throws
// std::bad_alloc where there is no room.
void* TakeBuffer(std::size_t bytes);
// Gives back what TakeBuffer(bytes) took.
void GiveBackBuffer(void* buffer, std::size_t bytes) noexcept;

}  // namespace poly
