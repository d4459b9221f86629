// The one door into libpolycalc-roots.so, in plain C data: the exact sums go in, the certified
// roots come out through the caller's callbacks, and every failure comes back as a status, so
// that no exception and no class of the program crosses between the two.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Raised whenever the layout or the meaning of anything below changes.
inline constexpr std::uint32_t kPolycalcRootsVersion = 1;
// The module's one exported name: a function returning its table.
inline constexpr char kPolycalcRootsEntry[] = "polycalc_roots_table";

// The exact coefficient of one exponent, nonzero.
struct PolycalcRootsSum {
  std::int32_t exponent;
  std::int64_t sum;
};

// Digits enough for the 15 significant ones a part keeps, and the end of the text.
inline constexpr std::size_t kPolycalcRootsDigits = 16;

// ±0.digits × 10^point, as CertifiedDecimal holds it; digits ends with a zero byte.
struct PolycalcRootsDecimal {
  std::int32_t negative;
  std::int32_t point;
  double approx;
  char digits[kPolycalcRootsDigits];
};

struct PolycalcRootsRoot {
  PolycalcRootsDecimal re;
  PolycalcRootsDecimal im;
  std::int64_t multiplicity;
};

// The caller's progress: proceed is told each share done and answers 0 to stop; counted is told
// the work counted before each report. Both may be called from any thread, one call at a time, and
// never throw.
struct PolycalcRootsProgress {
  void* context;
  int (*proceed)(void* context, double done);
  void (*counted)(void* context, std::uint64_t work);
};

// Where the roots go once all are certified: reserve is told their number first, then add is given
// each in order. Either answers nonzero when it has no memory for them, which ends the search.
struct PolycalcRootsSink {
  void* context;
  int (*reserve)(void* context, std::uint64_t count);
  int (*add)(void* context, const PolycalcRootsRoot* root);
};

struct PolycalcRootsRequest {
  const PolycalcRootsSum* sums;  // ascending by exponent
  std::size_t count;
  // The share of the whole work told before the request, where its own reports begin.
  double from;
  const PolycalcRootsProgress* progress;  // null: nothing told, nothing stops the search
  const PolycalcRootsSink* sink;
};

enum PolycalcRootsStatus : std::int32_t {
  kPolycalcRootsDone = 0,
  kPolycalcRootsCancelled = 1,  // progress answered 0
  kPolycalcRootsNoMemory = 2,
  kPolycalcRootsSpanTooWide = 3,  // above kRootsSpanLimit, and not cyclotomic
  kPolycalcRootsNotSeparated = 4,
  kPolycalcRootsFailed = 5,  // any other failure, told in the answer's message
};

// Kind is PolyRoots::Kind's value; message holds the text of a kPolycalcRootsFailed.
struct PolycalcRootsAnswer {
  std::int32_t kind;
  std::int64_t poleOrder;
  char message[256];
};

struct PolycalcRootsTable {
  std::uint32_t version;  // kPolycalcRootsVersion of the module's build
  std::uint32_t size;     // sizeof(PolycalcRootsTable) there
  // The roots of the sums; a status of PolycalcRootsStatus. Never throws.
  std::int32_t (*solve)(const PolycalcRootsRequest* request, PolycalcRootsAnswer* answer);
};

using PolycalcRootsEntryFunction = const PolycalcRootsTable* (*)();

}  // extern "C"
