#include "polyfile/random_writer.h"

#include <chrono>
#include <cstdint>

#include "polyfile/safe_replace.h"
#include "rt/int_text.h"

namespace polyfile {
namespace {

std::mt19937_64 FreshGenerator() {
  const auto ticks = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  std::uint32_t entropy[2] = {0, 0};
  try {
    std::random_device device;
    entropy[0] = device();
    entropy[1] = device();
  } catch (const std::exception&) {
    // Without an entropy source the clock alone still gives a fresh file each time.
  }
  std::seed_seq seed{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32),
                     entropy[0], entropy[1]};
  return std::mt19937_64(seed);
}

}  // namespace

std::string RandomPolyText(std::mt19937_64& generator) {
  std::uniform_int_distribution<int> count(1, 20);
  std::uniform_int_distribution<std::int32_t> number(-25, 24);
  const int n = count(generator);
  std::string text;
  for (int i = 1; i <= n; ++i) {
    // Every fourth number is an exponent of 0, so every second term is a constant.
    rt::AppendInt(text, i % 4 == 0 ? 0 : number(generator));
    text += ' ';
  }
  return text;
}

void WriteRandomPoly(const std::string& FileName, poly::Progress* progress) {
  std::mt19937_64 generator = FreshGenerator();
  WriteRandomPoly(FileName, generator, progress);
}

void WriteRandomPoly(const std::string& FileName, std::mt19937_64& generator,
                     poly::Progress* progress) {
  const std::string text = RandomPolyText(generator);
  ReplaceFile(
      FileName, [&](ByteSink& out, poly::Progress*) { out.Write(text); }, progress);
}

}  // namespace polyfile
