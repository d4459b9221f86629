#include "poly/huge_pages.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

// The advice over blocks of every kind of length and alignment, mapped and from the heap, the
// block partly written before it: every byte stays the caller's, readable and writable, with what
// was written in it, and the memory around the block is untouched.
TEST(HugePages, AdviceLeavesTheBlockAndItsBytesAsTheyWere) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const struct {
    std::size_t offset, bytes;
  } cases[] = {
      {0, 0},        {0, 4096},        {64, 2 * kMiB},     {0, 4 * kMiB - 1},
      {0, 4 * kMiB}, {4096, 4 * kMiB}, {17, 5 * kMiB + 3}, {2 * kMiB - 64, 6 * kMiB},
      {0, 9 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes at offset " << c.offset);
    const std::size_t mapped = c.offset + c.bytes + 4096;
    void* area =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(area);
    unsigned char* block = bytes + c.offset;
    for (std::size_t k = 0; k < c.bytes; k += 4093) block[k] = static_cast<unsigned char>(k % 251);
    poly::AdviseHugePages(block, c.bytes);
    bool kept = true;
    for (std::size_t k = 0; k < c.bytes; k += 4093)
      kept = kept && block[k] == static_cast<unsigned char>(k % 251);
    EXPECT_TRUE(kept);
    for (std::size_t k = 0; k < c.bytes; ++k) block[k] = static_cast<unsigned char>(k % 7 + 1);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < c.bytes; ++k) sum += block[k];
    std::uint64_t expected = 0;
    for (std::size_t k = 0; k < c.bytes; ++k) expected += k % 7 + 1;
    EXPECT_EQ(sum, expected);
    for (std::size_t k = 0; k < c.offset; ++k) ASSERT_EQ(bytes[k], 0) << "before, at " << k;
    for (std::size_t k = c.offset + c.bytes; k < mapped; ++k)
      ASSERT_EQ(bytes[k], 0) << "after, at " << k;
    ::munmap(area, mapped);
  }
  // A heap block, whose pointer stays the one to free it with.
  auto* heap = static_cast<char*>(::operator new(5 * kMiB + 40));
  poly::AdviseHugePages(heap, 5 * kMiB + 40);
  heap[0] = 1;
  heap[5 * kMiB + 39] = 2;
  EXPECT_EQ(heap[0] + heap[5 * kMiB + 39], 3);
  ::operator delete(heap);
}

}  // namespace
