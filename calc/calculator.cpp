#include "calc/calculator.h"

#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "analysis/roots.h"
#include "calc/file_failure.h"
#include "calc/typed_failure.h"
#include "poly/derivative.h"
#include "poly/multiply/product.h"
#include "poly/multiply/square.h"
#include "poly/poly_parse.h"
#include "poly/shift/difference.h"
#include "poly/sum.h"
#include "poly/value.h"
#include "polyfile/poly_writer.h"
#include "polyfile/random_writer.h"
#include "polyfile/reader.h"
#include "rt/float_text.h"
#include "rt/int_text.h"
#include "rt/utf8.h"

namespace calc {

void Calculator::ChangeLetter(std::string_view text) {
  if (!text.empty()) VarChar_ = rt::FirstCodePoint(text);
}

namespace {

// Shares of the whole a command's steps take, by measurement on lists of a million terms: reading
// a file costs about as much as making its line, and the operations take these shares before the
// line of R. The square's line costs as much as the square where the result is sparse and
// nothing where its exponents are few; its share lies between.
constexpr double kReadShare = 0.5;
constexpr double kDerivativeShare = 0.25;
constexpr double kSumShare = 0.3;
constexpr double kSquareShare = 0.6;
constexpr double kDifferenceShare = 0.85;
// The product costs as the square of as many products.
constexpr double kProductShare = kSquareShare;

// An output that takes lines in pieces gets them written straight from the lists, never whole;
// one that keeps their text as strings gets strings to take over.
poly::PolyLine::Making LineMaking(const poly::TextOutput& out) {
  if (out.TakesLinesInPieces()) return poly::PolyLine::Making::kPieces;
  return out.TakesText() ? poly::PolyLine::Making::kString : poly::PolyLine::Making::kWhole;
}

// A source's weight among the two: its size, or 1 when the size is unknown (a descriptor, whose
// bytes may come from anywhere).
double FileWeight(const PolySource& source) {
  if (source.typed) return source.typed->empty() ? 1.0 : static_cast<double>(source.typed->size());
  if (source.descriptor >= 0) return 1.0;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(source.name, error);
  return error || size == 0 ? 1.0 : static_cast<double>(size);
}

void Read(const PolySource& source, char name, char32_t letter, poly::TPoly L,
          poly::Progress* progress) {
  if (source.typed) {
    try {
      poly::ParsePoly(*source.typed, letter, L, progress);
    } catch (const poly::ParseError& error) {
      throw TypedFailure(name, error);
    }
    return;
  }
  ConcerningFile(source.name, [&] {
    if (source.descriptor >= 0)
      polyfile::ReadPolyFrom(source.descriptor, L, progress);
    else
      polyfile::ReadPoly(source.name, L, progress);
  });
}

// The sizes of the two sources where they may be read at once, each beside the other: both
// regular files by their paths, so that neither waits on a writer another reading feeds; no
// limit on the address space, which the lists and the readings' buffers together might pass
// where one reading after the other fits; and sizes within four times of each other, since the
// threads are shared between the readings by their sizes, and a short file beside a long one
// would only take threads from it. A file that cannot be looked at is read in turn, and fails
// there.
std::optional<std::pair<std::uintmax_t, std::uintmax_t>> SideBySideSizes(const PolySource& fileP,
                                                                         const PolySource& fileQ) {
  const auto size = [](const PolySource& source) -> std::optional<std::uintmax_t> {
    struct stat status {};
    if (source.typed || source.descriptor >= 0 || ::stat(source.name.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode))
      return std::nullopt;
    return static_cast<std::uintmax_t>(status.st_size);
  };
  rlimit space{};
  if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY) return std::nullopt;
  if (tbb::this_task_arena::max_concurrency() < 2) return std::nullopt;
  const auto sizeP = size(fileP);
  const auto sizeQ = size(fileQ);
  if (!sizeP || !sizeQ) return std::nullopt;
  if (std::min(*sizeP, *sizeQ) < std::max(*sizeP, *sizeQ) / 4) return std::nullopt;
  return std::make_pair(*sizeP, *sizeQ);
}

// P and Q read at once, each into its list: each reading's reads of its bytes, which go one after
// another, then run beside the other's parsing. The threads are shared by the files' sizes, so
// that the chunks both hold in flight are no more than one reading on all of them holds. The
// failure told is the one reading them in turn would tell: P's, where P fails, whatever Q does.
void ReadBoth(const PolySource& fileP, const PolySource& fileQ, std::uintmax_t sizeP,
              std::uintmax_t sizeQ, char32_t letter, poly::TPoly P, poly::TPoly Q) {
  const int threads = tbb::this_task_arena::max_concurrency();
  const double shareP =
      static_cast<double>(sizeP) / std::max(1.0, static_cast<double>(sizeP) + sizeQ);
  const int threadsP = std::clamp(static_cast<int>(std::lround(threads * shareP)), 1, threads - 1);
  tbb::task_arena arenaP(threadsP);
  tbb::task_arena arenaQ(threads - threadsP);
  std::exception_ptr failedP;
  std::exception_ptr failedQ;
  auto reading = [letter](tbb::task_arena& arena, const PolySource& file, char name,
                          poly::TPoly into, std::exception_ptr& failed) {
    arena.execute([&] {
      try {
        Read(file, name, letter, into, nullptr);
      } catch (...) {
        failed = std::current_exception();
      }
    });
  };
  tbb::parallel_invoke([&] { reading(arenaP, fileP, 'P', P, failedP); },
                       [&] { reading(arenaQ, fileQ, 'Q', Q, failedQ); });
  if (failedP) std::rethrow_exception(failedP);
  if (failedQ) std::rethrow_exception(failedQ);
}

}  // namespace

void Calculator::OpenFiles(const PolySource& fileP, const PolySource& fileQ, poly::TextOutput& out,
                           poly::Progress* progress) {
  InstallFiles(ReadFiles(fileP, fileQ, VarChar_, progress, LineMaking(out)), out);
}

LoadedFiles Calculator::ReadFiles(const PolySource& fileP, const PolySource& fileQ, char32_t letter,
                                  poly::Progress* progress, poly::PolyLine::Making making) {
  poly::ProgressMeter meter(progress);
  const double shareP =
      progress != nullptr ? FileWeight(fileP) / (FileWeight(fileP) + FileWeight(fileQ)) : 0.5;
  LoadedFiles files;
  const auto sideBySide = progress == nullptr ? SideBySideSizes(fileP, fileQ) : std::nullopt;
  if (sideBySide) {
    meter.Part(kReadShare);
    ReadBoth(fileP, fileQ, sideBySide->first, sideBySide->second, letter, files.P.Get(),
             files.Q.Get());
  } else {
    {
      poly::ProgressPart part = meter.Part(kReadShare * shareP);
      Read(fileP, 'P', letter, files.P.Get(), part.Get());
    }
    {
      poly::ProgressPart part = meter.Part(kReadShare);
      Read(fileQ, 'Q', letter, files.Q.Get(), part.Get());
    }
  }
  // Both lines are made (or, for an output that takes them in pieces, measured) before anything
  // changes, so a failure to make them changes nothing.
  {
    poly::ProgressPart part = meter.Part(kReadShare + (1 - kReadShare) * shareP);
    files.lineP.emplace(files.P.Get(), letter, 'P', making, part.Get());
  }
  {
    poly::ProgressPart part = meter.Part(1.0);
    files.lineQ.emplace(files.Q.Get(), letter, 'Q', making, part.Get());
  }
  meter.Finish();
  files.fileP = fileP.name;
  files.fileQ = fileQ.name;
  return files;
}

void Calculator::InstallFiles(LoadedFiles&& files, poly::TextOutput& out) {
  P_ = std::move(files.P);
  Q_ = std::move(files.Q);
  R_.reset();
  FileP_ = std::move(files.fileP);
  FileQ_ = std::move(files.fileQ);
  // The lines were made or measured from the very lists just installed, which stay as they are.
  out.TakePolyLine(*files.lineP);
  out.TakePolyLine(*files.lineQ);
}

void Calculator::EnterPolys(std::string_view textP, std::string_view textQ, poly::TextOutput& out,
                            poly::Progress* progress) {
  OpenFiles(PolySource::Typed(std::string(textP)), PolySource::Typed(std::string(textQ)), out,
            progress);
}

void Calculator::CreateRandomFile(const std::string& fileName, poly::Progress* progress) {
  ConcerningFile(fileName, [&] { polyfile::WriteRandomPoly(fileName, progress); });
}

void Calculator::SaveR(const std::string& fileName, poly::Progress* progress) const {
  if (!HasR()) throw std::logic_error("R must exist before it is saved");
  SaveSharedR(fileName, R_, progress);
}

void Calculator::SaveSharedR(const std::string& fileName, const SharedPoly& r,
                             poly::Progress* progress) {
  if (r == nullptr || r->Get() == nullptr)
    throw std::logic_error("R must exist before it is saved");
  ConcerningFile(fileName, [&] { polyfile::WritePoly(fileName, r->Get(), progress); });
}

void Calculator::RequireLoaded() const {
  if (!Loaded()) throw std::logic_error("P and Q must be loaded before an operation");
}

std::string_view Calculator::CompareMessage() const {
  RequireLoaded();
  return poly::SamePoly(P_.Get(), Q_.Get()) ? kEqualMessage : kNotEqualMessage;
}

void Calculator::Value(std::string_view pointText, poly::TextOutput& out) const {
  RequireLoaded();
  const std::int32_t x = rt::StrToInt(pointText);
  const double value = poly::PolyValue(Q_.Get(), x);
  std::string line(kValuePrefix);
  line.append(pointText);
  line.append(")=");
  line.append(poly::ValueText(value));
  out.AppendLine(line);
}

void Calculator::MakeR(double share, std::string_view heading, poly::TextOutput& out,
                       poly::Progress* progress,
                       const std::function<poly::PolyGuard(poly::Progress*)>& make) {
  RequireLoaded();
  poly::ProgressMeter meter(progress);
  poly::PolyGuard result(nullptr);
  {
    poly::ProgressPart part = meter.Part(share);
    result = make(part.Get());
  }
  poly::ProgressPart part = meter.Part(1.0);
  poly::PolyLine line(result.Get(), VarChar_, 'R', LineMaking(out), part.Get());
  SharedPoly fresh;
  try {
    fresh = std::make_shared<const poly::PolyGuard>(std::move(result));
  } catch (const std::bad_alloc&) {
    throw rt::OutOfMemoryError();
  }
  // The last word on stopping comes before anything changes.
  meter.Finish();
  R_ = std::move(fresh);
  out.AppendLine(heading);
  out.TakePolyLine(line);
}

// The derivative and the sum append to a list given them; the square, the difference and the
// product replace the one they are given, all or nothing.
void Calculator::Derivative(poly::TextOutput& out, poly::Progress* progress) {
  MakeR(kDerivativeShare, kDerivativeHeading, out, progress, [&](poly::Progress* part) {
    poly::PolyGuard result;
    poly::Derivative(P_.Get(), result.Get(), part);
    return result;
  });
}

void Calculator::Sum(poly::TextOutput& out, poly::Progress* progress) {
  MakeR(kSumShare, kSumHeading, out, progress, [&](poly::Progress* part) {
    poly::PolyGuard result;
    poly::SumPoly(P_.Get(), Q_.Get(), result.Get(), part);
    return result;
  });
}

void Calculator::Square(poly::TextOutput& out, poly::Progress* progress) {
  MakeR(kSquareShare, kSquareHeading, out, progress, [&](poly::Progress* part) {
    poly::TPoly fresh = nullptr;
    poly::SquarePoly(P_.Get(), fresh, part);
    return poly::PolyGuard(fresh);
  });
}

void Calculator::Difference(poly::TextOutput& out, poly::Progress* progress) {
  MakeR(kDifferenceShare, kDifferenceHeading, out, progress, [&](poly::Progress* part) {
    poly::TPoly fresh = nullptr;
    poly::DiffPoly(P_.Get(), fresh, part);
    return poly::PolyGuard(fresh);
  });
}

void Calculator::Product(poly::TextOutput& out, poly::Progress* progress) {
  MakeR(kProductShare, kProductHeading, out, progress, [&](poly::Progress* part) {
    poly::TPoly fresh = nullptr;
    poly::ProductPoly(P_.Get(), Q_.Get(), fresh, part);
    return poly::PolyGuard(fresh);
  });
}

void Calculator::Roots(char which, poly::TextOutput& out, poly::Progress* progress) const {
  RequireLoaded();
  poly::TPoly list = nullptr;
  switch (which) {
    case 'P':
      list = P_.Get();
      break;
    case 'Q':
      list = Q_.Get();
      break;
    case 'R':
      if (!HasR()) throw std::logic_error("R must exist before its roots are sought");
      list = R_->Get();
      break;
    default:
      throw std::logic_error("the roots are sought of P, Q or R");
  }
  const analysis::PolyRoots roots = analysis::FindRoots(list, progress);
  const std::vector<std::string> lines =
      analysis::RootLines(roots, VarChar_, which, rt::DecimalSeparator());
  out.AppendLine(analysis::RootsHeading(which));
  for (const std::string& line : lines) out.AppendLine(line);
}

}  // namespace calc
