// The calculator behind the window: its state (P, Q, R, the variable letter, the two file paths)
// and one command per button, free of any toolkit so that the window and the batch front end run
// the very same commands. Every command is all or nothing: when it throws, the state is as it was
// and nothing has been written to the output. The commands that may take long tell an optional
// poly::Progress how far they have come and stop with poly::Cancelled when it asks them to; a
// cancelled command, like a failed one, has changed nothing. A failure that concerns a file
// (reading P or Q, saving R, the random file) comes as a FileFailure naming it (file_failure.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "poly/poly_text.h"
#include "poly/progress.h"
#include "poly/term_list.h"

namespace calc {

// The heading lines written above R, and the comparison's two answers.
inline constexpr std::string_view kDerivativeHeading = "Производная P'=R:";
inline constexpr std::string_view kSumHeading = "Сумма P+Q=R";
inline constexpr std::string_view kSquareHeading = "P^2=R";
inline constexpr std::string_view kDifferenceHeading = "P(x+1)-P(x)=R";
inline constexpr std::string_view kProductHeading = "Произведение P*Q=R";
inline constexpr std::string_view kEqualMessage = "Многочлены P и Q равны";
inline constexpr std::string_view kNotEqualMessage = "Многочлены P и Q не равны";
inline constexpr std::string_view kValuePrefix = "Значение многочлена Q(";

// Where P or Q is read from: a file by its path, a descriptor already open (standard input),
// read from where it stands up to its end and named in messages by name, or a line typed in the
// syntax the program writes (poly/poly_parse.h), read with the letter of the load.
struct PolySource {
  // A file by its path, also its name in messages.
  PolySource(std::string path) : name(std::move(path)) {}  // NOLINT: a path is a source
  PolySource(const char* path) : name(path) {}             // NOLINT: a path is a source
  static PolySource Descriptor(int fd, std::string name) {
    PolySource source(std::move(name));
    source.descriptor = fd;
    return source;
  }
  // A typed line; it has no name, so a pair loaded from it leaves the calculator no path.
  static PolySource Typed(std::string text) {
    PolySource source{std::string()};
    source.typed = std::move(text);
    return source;
  }
  std::string name;
  int descriptor = -1;  // none: name is a path, or the source is typed
  std::optional<std::string> typed;
};

// A list held by whoever works on it, such as a save left to end on its own beside the window:
// it lives until its last holder lets it go, also once the calculator has replaced it.
using SharedPoly = std::shared_ptr<const poly::PolyGuard>;

// Two sources read into lists of their own, with their lines made: a load ready to be installed.
// It holds nothing of any calculator, so it may be made on any thread and dropped unused.
struct LoadedFiles {
  poly::PolyGuard P;
  poly::PolyGuard Q;
  // Made whole (as strings for an output that takes them over), or measured only for an output
  // that takes lines in pieces.
  std::optional<poly::PolyLine> lineP;
  std::optional<poly::PolyLine> lineQ;
  std::string fileP;
  std::string fileQ;
};

class Calculator {
 public:
  // The state at start: no polynomials, the letter 'x', no paths.
  Calculator() = default;
  Calculator(const Calculator&) = delete;
  Calculator& operator=(const Calculator&) = delete;

  // The letter becomes the first character of text (UTF-8); an empty text keeps the letter.
  void ChangeLetter(std::string_view text);

  // Reads both sources into new lists; only when both succeed are the old P, Q and R released,
  // the new pair installed (R none), the paths kept (empty for a typed source) and the lines of P
  // and Q written. A typed line that is no polynomial fails with TypedFailure (typed_failure.h).
  void OpenFiles(const PolySource& fileP, const PolySource& fileQ, poly::TextOutput& out,
                 poly::Progress* progress = nullptr);
  // OpenFiles in two steps: reading, which touches no calculator (letter names the variable in
  // the lines), then installing, which cannot fail before the lines are written.
  static LoadedFiles ReadFiles(const PolySource& fileP, const PolySource& fileQ, char32_t letter,
                               poly::Progress* progress = nullptr,
                               poly::PolyLine::Making making = poly::PolyLine::Making::kWhole);
  void InstallFiles(LoadedFiles&& files, poly::TextOutput& out);
  // OpenFiles of two typed lines, in the syntax the program writes with the current letter: the
  // pair typed in replaces P and Q as a pair of files does.
  void EnterPolys(std::string_view textP, std::string_view textQ, poly::TextOutput& out,
                  poly::Progress* progress = nullptr);

  // Writes a random polynomial file; the state does not change. It touches no calculator, so it
  // may run on any thread and be left to end on its own. progress hears of waits (for a FIFO's
  // reader) and stops them.
  static void CreateRandomFile(const std::string& fileName, poly::Progress* progress = nullptr);

  // Writes R into fileName in the polynomial file format, one term a line, so that loading the
  // file gives back R term by term. The old file stays as it was on failure or cancel; the state
  // does not change. R must exist.
  void SaveR(const std::string& fileName, poly::Progress* progress = nullptr) const;
  // R for work beside the window that must own what it touches; null while there is no R.
  SharedPoly ShareR() const noexcept { return R_; }
  // SaveR of R as shared before (r holds a list): it touches no calculator, so it may run on any
  // thread and be left to end on its own while the calculator goes on.
  static void SaveSharedR(const std::string& fileName, const SharedPoly& r,
                          poly::Progress* progress = nullptr);
  // True once an operation has made R (and no load has released it since).
  bool HasR() const noexcept { return R_ != nullptr; }

  // True once a pair of files has been loaded; the operations need it.
  bool Loaded() const noexcept { return P_.Get() != nullptr; }

  // The comparison's answer, kEqualMessage or kNotEqualMessage.
  std::string_view CompareMessage() const;
  // "Значение многочлена Q(<pointText as typed>)=<value>".
  void Value(std::string_view pointText, poly::TextOutput& out) const;
  // Each replaces R and writes its heading and the line of R.
  void Derivative(poly::TextOutput& out, poly::Progress* progress = nullptr);
  void Sum(poly::TextOutput& out, poly::Progress* progress = nullptr);
  void Square(poly::TextOutput& out, poly::Progress* progress = nullptr);
  void Difference(poly::TextOutput& out, poly::Progress* progress = nullptr);
  void Product(poly::TextOutput& out, poly::Progress* progress = nullptr);
  // Writes the heading "Корни P" (Q, R as which names them) and a line for every root of that
  // polynomial (analysis/roots.h); the state does not change. which must be 'P', 'Q' or 'R', and
  // R must exist for 'R'. Nothing is written on failure or cancel.
  void Roots(char which, poly::TextOutput& out, poly::Progress* progress = nullptr) const;

  poly::TPoly PolyP() const noexcept { return P_.Get(); }
  poly::TPoly PolyQ() const noexcept { return Q_.Get(); }
  poly::TPoly PolyR() const noexcept { return R_ != nullptr ? R_->Get() : nullptr; }
  char32_t VarChar() const noexcept { return VarChar_; }
  const std::string& FileP() const noexcept { return FileP_; }
  const std::string& FileQ() const noexcept { return FileQ_; }

 private:
  void RequireLoaded() const;
  // Runs make, which returns a new list, in the share `share` of progress, then makes its line in
  // the rest and installs it as R under heading: each operation that replaces R.
  void MakeR(double share, std::string_view heading, poly::TextOutput& out,
             poly::Progress* progress, const std::function<poly::PolyGuard(poly::Progress*)>& make);

  // None until a pair of files is loaded.
  poly::PolyGuard P_{nullptr};
  poly::PolyGuard Q_{nullptr};
  // Shared, so that a save beside the window keeps the list it writes when R is replaced.
  SharedPoly R_;
  char32_t VarChar_ = U'x';
  std::string FileP_;
  std::string FileQ_;
};

}  // namespace calc
