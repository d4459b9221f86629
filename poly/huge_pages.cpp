#include "poly/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <new>
#include <string>
#include <system_error>

namespace poly {
namespace {

// The virtio device of a memory balloon, and its feature of reporting free pages to the host.
constexpr unsigned kBalloonDevice = 5;
constexpr std::size_t kFreePageReporting = 5;

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A device's id as the system writes it ("0x0005"); 0 where it cannot be read.
unsigned DeviceId(const std::filesystem::path& device) {
  const std::string text = FirstLine(device / "device");
  unsigned id = 0;
  if (text.size() > 2 && text.compare(0, 2, "0x") == 0)
    std::from_chars(text.data() + 2, text.data() + text.size(), id, 16);
  return id;
}

// The features the driver and the device agreed on, a character each, feature k at k.
bool HasFeature(const std::filesystem::path& device, std::size_t feature) {
  const std::string bits = FirstLine(device / "features");
  return feature < bits.size() && bits[feature] == '1';
}

}  // namespace

bool HugePagesPayUnder(const std::filesystem::path& sys) noexcept {
  try {
    std::error_code error;
    std::filesystem::directory_iterator device(sys / "bus" / "virtio" / "devices", error);
    for (; !error && device != std::filesystem::directory_iterator(); device.increment(error)) {
      if (DeviceId(device->path()) == kBalloonDevice &&
          HasFeature(device->path(), kFreePageReporting))
        return false;
    }
  } catch (...) {
    // A system that cannot be asked keeps the advice that pays on most.
  }
  return true;
}

bool HugePagesPay() noexcept {
  static const bool pay = HugePagesPayUnder("/sys");
  return pay;
}

int PageSizeAdvice() noexcept {
#ifdef MADV_HUGEPAGE
  return HugePagesPay() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE;
#else
  return 0;
#endif
}

void AdvisePageSize(void* block, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  const int advice = PageSizeAdvice();
  if (bytes < kHugePageAdviceBytes || advice == 0) return;
  // The aligned part is found by offsets from the block, so that the pointer stays the block's.
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t skip = (kHuge - begin % kHuge) % kHuge;
  const std::size_t length = (bytes - skip) / kHuge * kHuge;
  if (length > 0) ::madvise(static_cast<char*>(block) + skip, length, advice);
}

void FaultInOnThreads([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (bytes < kHugePageAdviceBytes || tbb::this_task_arena::max_concurrency() < 2) return;
  // Offsets from the block, so that every pointer stays the block's: the whole pages of the
  // system inside it, in shares that end on huge pages' boundaries, so that no huge page is
  // faulted by two threads at once.
  constexpr std::size_t kHuge = kHugePageBytes;
  const std::size_t page = WholePages(1);
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t head = (page - start % page) % page;
  const std::size_t end = (start + bytes) / page * page - start;
  if (head >= end) return;
  const std::size_t lead = (kHuge - (start + head) % kHuge) % kHuge;  // to the first boundary
  const std::size_t span = end - head;
  const std::size_t shares = 1 + (span > lead ? (span - lead + kHuge - 1) / kHuge : 0);
  char* const bytesOf = static_cast<char*>(block);
  try {
    tbb::parallel_for(std::size_t{0}, shares, [&](std::size_t k) {
      const std::size_t from = k == 0 ? head : std::min(end, head + lead + (k - 1) * kHuge);
      const std::size_t to = std::min(end, head + lead + k * kHuge);
      // Only a head start: a page it could not fault is faulted by the filling.
      if (from < to) ::madvise(bytesOf + from, to - from, MADV_POPULATE_WRITE);
    });
  } catch (...) {
    // As above: the filling meets the faults itself.
  }
#endif
}

void* MapBlock(std::size_t bytes) noexcept {
  if (bytes < kHugePageAdviceBytes) {
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // A huge page more than asked for, so that the block can begin on a boundary within it; the
  // mapping's ends outside the block go back at once. The system need not align a mapping itself.
  void* mapped = ::mmap(nullptr, bytes + kHugePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t skip = (kHugePageBytes - start % kHugePageBytes) % kHugePageBytes;
  char* const block = static_cast<char*>(mapped) + skip;
  if (skip > 0) ::munmap(mapped, skip);
  ::munmap(block + bytes, kHugePageBytes - skip);
  AdvisePageSize(block, bytes);
  return block;
}

std::size_t WholePages(std::size_t bytes) noexcept {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

std::size_t WholeHugePages(std::size_t bytes) noexcept {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

namespace {

// A buffer of a huge page or more is mapped; where rounding it up to whole huge pages adds at
// most an eighth, it is, so that all of it takes huge pages (a coefficient's worth of digits for
// a million coefficients is just under 4 MiB).
std::size_t BufferMapping(std::size_t bytes) noexcept {
  const std::size_t whole = WholeHugePages(bytes);
  return whole - bytes <= bytes / 8 ? whole : WholePages(bytes);
}

}  // namespace

void* TakeBuffer(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  void* block = MapBlock(BufferMapping(bytes));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void GiveBackBuffer(void* buffer, std::size_t bytes) noexcept {
  if (bytes < kHugePageBytes)
    ::operator delete(buffer);
  else
    ::munmap(buffer, BufferMapping(bytes));
}

}  // namespace poly
