// The module's one exported entry: the table of roots_table.h, whose solve turns the plain request
// into CertifiedRoots' call and every exception into a status, so that none leaves the module.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "analysis/root_values.h"
#include "analysis/roots_module/certified_roots.h"
#include "analysis/roots_module/roots_table.h"
#include "poly/progress.h"

namespace analysis::roots_module {

namespace {

// The caller's callbacks as the Progress that the meters here talk to.
class CallerProgress final : public poly::Progress {
 public:
  explicit CallerProgress(const PolycalcRootsProgress& caller) noexcept : caller_(caller) {}
  bool Continue(double done) override { return caller_.proceed(caller_.context, done) != 0; }
  void Counted(std::uint64_t work) override {
    if (caller_.counted != nullptr) caller_.counted(caller_.context, work);
  }

 private:
  const PolycalcRootsProgress& caller_;
};

// False where the digits do not fit, which no certified part makes (it keeps 15 at most).
bool PlainDecimal(const CertifiedDecimal& d, PolycalcRootsDecimal& out) {
  if (d.digits.size() >= kPolycalcRootsDigits) return false;
  out.negative = d.negative ? 1 : 0;
  out.point = d.point;
  out.approx = d.approx;
  std::fill(std::begin(out.digits), std::end(out.digits), '\0');
  std::copy(d.digits.begin(), d.digits.end(), std::begin(out.digits));
  return true;
}

// The text, cut if it must be before a whole character, so that a long one stays UTF-8.
void Tell(PolycalcRootsAnswer& answer, std::string_view text) {
  std::size_t size = std::min(text.size(), sizeof answer.message - 1);
  if (size < text.size()) {
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0U) == 0x80U) --size;
  }
  std::memcpy(answer.message, text.data(), size);
  answer.message[size] = '\0';
}

std::int32_t Solve(const PolycalcRootsRequest* request, PolycalcRootsAnswer* answer) noexcept {
  Tell(*answer, "");
  try {
    std::optional<CallerProgress> progress;
    if (request->progress != nullptr) progress.emplace(*request->progress);
    const PolyRoots roots = CertifiedRoots(std::span(request->sums, request->count),
                                           progress ? &*progress : nullptr, request->from);
    answer->kind = static_cast<std::int32_t>(roots.kind);
    answer->poleOrder = roots.poleOrder;
    const PolycalcRootsSink& sink = *request->sink;
    if (sink.reserve(sink.context, roots.roots.size()) != 0) return kPolycalcRootsNoMemory;
    for (const CertifiedRoot& root : roots.roots) {
      PolycalcRootsRoot plain{};
      plain.multiplicity = root.multiplicity;
      if (!PlainDecimal(root.re, plain.re) || !PlainDecimal(root.im, plain.im)) {
        Tell(*answer, "a root's digits do not fit the module's table");
        return kPolycalcRootsFailed;
      }
      if (sink.add(sink.context, &plain) != 0) return kPolycalcRootsNoMemory;
    }
    return kPolycalcRootsDone;
  } catch (const poly::Cancelled&) {
    return kPolycalcRootsCancelled;
  } catch (const SpanTooWide&) {
    return kPolycalcRootsSpanTooWide;
  } catch (const NotSeparated&) {
    return kPolycalcRootsNotSeparated;
  } catch (const std::bad_alloc&) {
    return kPolycalcRootsNoMemory;
  } catch (const std::exception& e) {
    Tell(*answer, e.what());
    return kPolycalcRootsFailed;
  } catch (...) {
    Tell(*answer, "unknown failure in the roots module");
    return kPolycalcRootsFailed;
  }
}

constexpr PolycalcRootsTable kTable{kPolycalcRootsVersion, sizeof(PolycalcRootsTable), &Solve};

}  // namespace

}  // namespace analysis::roots_module

extern "C" [[gnu::visibility("default")]] const PolycalcRootsTable* polycalc_roots_table() {
  return &analysis::roots_module::kTable;
}
