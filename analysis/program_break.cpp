#include "analysis/program_break.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

std::atomic<std::uint64_t> refusedMoves{0};

}  // namespace

// Exported from the program (see analysis/CMakeLists.txt), so that the dynamic loader binds every
// library's sbrk here before the C library's. The C library's malloc calls its own internal sbrk
// and never comes here.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's is reserved
extern "C" void* sbrk(std::intptr_t increment) noexcept {
  // brk(0) moves nothing: the kernel answers with the break as it stands.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the break is an address the kernel hands back
  if (increment == 0) return reinterpret_cast<void*>(syscall(SYS_brk, 0));
  refusedMoves.fetch_add(1, std::memory_order_relaxed);
  errno = ENOMEM;
  return reinterpret_cast<void*>(-1);  // NOLINT(performance-no-int-to-ptr): sbrk's own failure
}

namespace analysis {

bool BreakKeptToMalloc() noexcept {
  return dlsym(RTLD_DEFAULT, "sbrk") == reinterpret_cast<void*>(&sbrk);
}

std::uint64_t RefusedBreakMoves() noexcept { return refusedMoves.load(std::memory_order_relaxed); }

}  // namespace analysis
