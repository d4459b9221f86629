#include "poly/huge_pages.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_testing.h"

namespace {

namespace fs = std::filesystem;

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

}  // namespace
