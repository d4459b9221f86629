#include "poly/huge_pages.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/file_testing.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct VirtioDevice {
  std::string name, id, features;
};

// The devices laid out in a scratch folder as /sys lays out its virtio devices.
void LayOut(const fs::path& sys, const std::vector<VirtioDevice>& devices) {
  fs::create_directories(sys / "bus" / "virtio" / "devices");
  for (const VirtioDevice& device : devices) {
    const fs::path dir = sys / "bus" / "virtio" / "devices" / device.name;
    fs::create_directories(dir);
    if (!device.id.empty()) std::ofstream(dir / "device") << device.id << '\n';
    if (!device.features.empty()) std::ofstream(dir / "features") << device.features << '\n';
  }
}

// Huge pages are declined only where a memory balloon reports free pages to the host: feature 5
// of device 5, in the features the driver agreed on, one character a feature.
TEST(HugePages, DeclinedOnlyWhereABalloonReportsFreePages) {
  const std::string reporting = "0110010100000000";  // as a Firecracker balloon agrees on
  const std::string notReporting = "0110000100000000";
  const struct {
    const char* what;
    std::vector<VirtioDevice> devices;
    bool pay;
  } cases[] = {
      {"no virtio devices", {}, true},
      {"a balloon that reports", {{"virtio0", "0x0005", reporting}}, false},
      {"a balloon that does not", {{"virtio0", "0x0005", notReporting}}, true},
      {"feature 5 of a disk, another feature",
       {{"virtio0", "0x0002", reporting}, {"virtio1", "0x0001", reporting}},
       true},
      {"a reporting balloon among other devices",
       {{"virtio0", "0x0002", notReporting}, {"virtio3", "0x0005", reporting}},
       false},
      {"features too short to tell", {{"virtio0", "0x0005", "0110"}}, true},
      {"no features to read", {{"virtio0", "0x0005", ""}}, true},
      {"an id that is no number", {{"virtio0", "balloon", reporting}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::TempDir sys;
    LayOut(sys.path(), c.devices);
    EXPECT_EQ(poly::HugePagesPayUnder(sys.path()), c.pay);
  }
  EXPECT_TRUE(poly::HugePagesPayUnder(fs::path("/nonexistent/sys")));
}

// The advice, and the faulting in on the threads, over blocks of every kind of length and
// alignment, mapped and from the heap, the block partly written before them: every byte stays the
// caller's, readable and writable, with what was written in it, and the memory around the block
// is untouched.
TEST(HugePages, AdviceLeavesTheBlockAndItsBytesAsTheyWere) {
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
    poly::AdvisePageSize(block, c.bytes);
    poly::FaultInOnThreads(block, c.bytes);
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
  poly::AdvisePageSize(heap, 5 * kMiB + 40);
  poly::FaultInOnThreads(heap, 5 * kMiB + 40);
  heap[0] = 1;
  heap[5 * kMiB + 39] = 2;
  EXPECT_EQ(heap[0] + heap[5 * kMiB + 39], 3);
  ::operator delete(heap);
}

// A buffer given back while another is out goes to the next taker of its size, bytes and all;
// once none is out, nothing is kept.
TEST(BufferStock, KeepsABufferGivenBackForTheNextTakerOfItsSizeWhileOthersAreOut) {
  ASSERT_EQ(poly::KeptBufferBytes(), 0u);
  void* held = poly::TakeBuffer(8 * kMiB);
  auto* given = static_cast<unsigned char*>(poly::TakeBuffer(8 * kMiB));
  given[0] = 7;
  given[8 * kMiB - 1] = 9;
  poly::GiveBackBuffer(given, 8 * kMiB);
  EXPECT_EQ(poly::KeptBufferBytes(), 8 * kMiB);
  auto* taken = static_cast<unsigned char*>(poly::TakeBuffer(8 * kMiB));
  EXPECT_EQ(taken, given);
  EXPECT_EQ(taken[0] + taken[8 * kMiB - 1], 16);
  EXPECT_EQ(poly::KeptBufferBytes(), 0u);
  poly::GiveBackBuffer(taken, 8 * kMiB);
  EXPECT_EQ(poly::KeptBufferBytes(), 8 * kMiB);
  poly::GiveBackBuffer(held, 8 * kMiB);
  EXPECT_EQ(poly::KeptBufferBytes(), 0u);
}

// A taker that finds no block of its size has kept blocks of at least its size released first,
// so that no more is mapped than without keeping.
TEST(BufferStock, ATakerOfAnotherSizeHasAtLeastItsSizeReleasedFirst) {
  ASSERT_EQ(poly::KeptBufferBytes(), 0u);
  void* held = poly::TakeBuffer(8 * kMiB);
  void* first = poly::TakeBuffer(4 * kMiB);
  void* second = poly::TakeBuffer(4 * kMiB);
  poly::GiveBackBuffer(first, 4 * kMiB);
  poly::GiveBackBuffer(second, 4 * kMiB);
  EXPECT_EQ(poly::KeptBufferBytes(), 8 * kMiB);
  // 3 MiB is mapped as it stands (rounding it to 4 would add a third): one block of 4 is enough.
  void* third = poly::TakeBuffer(3 * kMiB);
  EXPECT_EQ(poly::KeptBufferBytes(), 4 * kMiB);
  void* larger = poly::TakeBuffer(16 * kMiB);
  EXPECT_EQ(poly::KeptBufferBytes(), 0u);
  for (auto [buffer, bytes] :
       {std::pair{third, 3 * kMiB}, std::pair{larger, 16 * kMiB}, std::pair{held, 8 * kMiB}})
    poly::GiveBackBuffer(buffer, bytes);
  EXPECT_EQ(poly::KeptBufferBytes(), 0u);
}

// Threads taking and giving back buffers of a few sizes at once, each marking its own and finding
// the marks still there before it gives it back: no block is ever out to two takers.
TEST(BufferStock, NoBlockIsOutToTwoTakersAtOnce) {
  constexpr unsigned kSeed = 20261226;
  std::printf("seed %u\n", kSeed);
  constexpr std::size_t kSizes[] = {2 * kMiB, 3 * kMiB, 4 * kMiB, 8 * kMiB};
  void* held = poly::TakeBuffer(8 * kMiB);  // so that blocks given back are kept
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(kSeed + static_cast<unsigned>(t));
      for (int round = 0; round < 200; ++round) {
        const std::size_t bytes = kSizes[random() % 4];
        auto* buffer = static_cast<unsigned char*>(poly::TakeBuffer(bytes));
        const auto mark = static_cast<unsigned char>(t * 31 + round);
        buffer[0] = buffer[bytes / 2] = buffer[bytes - 1] = mark;
        std::this_thread::yield();
        if (buffer[0] != mark || buffer[bytes / 2] != mark || buffer[bytes - 1] != mark)
          ++wrong[static_cast<std::size_t>(t)];
        poly::GiveBackBuffer(buffer, bytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  poly::GiveBackBuffer(held, 8 * kMiB);
  EXPECT_EQ(poly::KeptBufferBytes(), 0u);
}

}  // namespace
