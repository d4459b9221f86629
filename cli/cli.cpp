/*
 * Runs the calculator from a command line in two phases. Run first turns the whole argument list
 * into sources, a letter and a list of Operation closures, so a mistake in the words or their
 * order is answered with a usage error before any polynomial is read. It then loads P and Q into
 * one Calculator and calls the closures in order on it, and they write through StreamOutput. The
 * first exception ends the run and is told by ReportFailure, while successful paths pass through
 * Finish, which turns a failed write into a failure status.
 */
#include "cli/cli.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "calc/calculator.h"
#include "calc/file_failure.h"
#include "cli/descriptor_output.h"
#include "rt/errors.h"
#include "rt/failure_text.h"
#include "rt/process_end.h"
#include "rt/version.h"

namespace cli {
namespace {

// Messages take the name from here, but kUsage spells it out, so renaming means changing both.
constexpr std::string_view kProgram = "polycalc-cli";

// The operation words are matched one by one in ParseOperation; a new one has to be added in both
// places.
constexpr std::string_view kUsage =
    "Usage: polycalc-cli [--var C] [--p TEXT] [--q TEXT] P_FILE Q_FILE [OP ...]\n"
    "       polycalc-cli --random FILE\n"
    "       polycalc-cli --help\n"
    "       polycalc-cli --version\n"
    "\n"
    "Loads P and Q from two polynomial files, prints the line of P and the line of Q,\n"
    "then runs each OP in order and prints what the window would show. A FILE of \"-\"\n"
    "reads standard input (for P or for Q, not both).\n"
    "  compare      whether P and Q hold the same terms\n"
    "  value=TEXT   the value of Q at the point TEXT, taken exactly as given\n"
    "  derivative   R = P'\n"
    "  sum          R = P+Q\n"
    "  square       R = P^2\n"
    "  diff         R = P(x+1)-P(x)\n"
    "  product      R = P*Q\n"
    "  roots=P      every complex root of P (or Q, or R once an operation has made it),\n"
    "               with its multiplicity, each digit shown certified\n"
    "  var=C        the variable letter becomes the first character of C\n"
    "  save=FILE    writes R into FILE as a polynomial file, one term a line; only after an\n"
    "               operation that makes R\n"
    "--var C sets the letter before loading; --random FILE writes a random polynomial file.\n"
    "--p TEXT and --q TEXT give P or Q typed, in the syntax of the lines printed, with the\n"
    "letter of --var (\"3*x^2-5*x+7\", \"3x^2 - 5x + 7\", \"P = x^-3\"); the file of a\n"
    "polynomial given so is left out: polycalc-cli --p 'x^2-1' q.txt sum\n"
    "\n"
    "Exit status:\n"
    "  0  every command succeeded\n"
    "  1  a command failed: its message is on stderr, after the file and line it concerns,\n"
    "     and the commands after it were not run\n"
    "  2  the command line was not understood: nothing was run\n";

// How standard input is named in messages, as compilers name it.
constexpr std::string_view kStdinName = "<stdin>";

// Adapts a std::ostream to the calculator's output. The stream is borrowed and must outlive this
// object; write errors are not looked at here but stay in the stream's state until Finish reads
// it.
class StreamOutput : public poly::TextOutput {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}
  void AppendLine(std::string_view line) override {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
  }
  // Answering true makes the calculator choose PolyLine::Making::kPieces, so a line is measured
  // during the command and its text goes out through AppendPolyLine without ever being held whole.
  bool TakesLinesInPieces() const noexcept override { return true; }
  void AppendPolyLine(const poly::PolyLine& line) override {
    line.WritePieces([this](std::string_view piece) {
      out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    out_.put('\n');
  }

 private:
  std::ostream& out_;
};

using Operation = std::function<void(calc::Calculator&, poly::TextOutput&)>;

// One parsed operation: what to run later, and whether R exists after it, which lets Run check the
// order of words without running anything.
struct Step {
  Operation run;
  bool makesR = false;
};

// Returns nothing for an unknown word. The closures capture their own copies of the argument text,
// since word is only a view and they run after parsing has ended.
std::optional<Step> ParseOperation(std::string_view word) {
  if (word == "compare") {
    return Step{
        [](calc::Calculator& c, poly::TextOutput& out) { out.AppendLine(c.CompareMessage()); }};
  }
  if (word == "derivative") {
    return Step{[](calc::Calculator& c, poly::TextOutput& out) { c.Derivative(out); }, true};
  }
  if (word == "sum") {
    return Step{[](calc::Calculator& c, poly::TextOutput& out) { c.Sum(out); }, true};
  }
  if (word == "square") {
    return Step{[](calc::Calculator& c, poly::TextOutput& out) { c.Square(out); }, true};
  }
  if (word == "diff") {
    return Step{[](calc::Calculator& c, poly::TextOutput& out) { c.Difference(out); }, true};
  }
  if (word == "product") {
    return Step{[](calc::Calculator& c, poly::TextOutput& out) { c.Product(out); }, true};
  }
  if (word.starts_with("value=")) {
    // Six is the length of "value=", so "value=12" leaves "12". The text is not checked here; a
    // bad point fails when the operation runs, after the earlier ones have printed.
    std::string point(word.substr(6));
    return Step{[point](calc::Calculator& c, poly::TextOutput& out) { c.Value(point, out); }};
  }
  if (word == "roots=P" || word == "roots=Q" || word == "roots=R") {
    // Only the three exact words get here, so the last character is one that Calculator::Roots
    // accepts.
    const char which = word.back();
    return Step{[which](calc::Calculator& c, poly::TextOutput& out) { c.Roots(which, out); }};
  }
  if (word.starts_with("var=")) {
    std::string letter(word.substr(4));
    // An empty "var=" is accepted and keeps the current letter, as ChangeLetter ignores empty
    // text.
    return Step{[letter](calc::Calculator& c, poly::TextOutput&) { c.ChangeLetter(letter); }};
  }
  if (word.starts_with("save=")) {
    std::string file(word.substr(5));
    return Step{[file](calc::Calculator& c, poly::TextOutput&) { c.SaveR(file); }};
  }
  return std::nullopt;
}

// One line on what was not understood and where to read more, as Unix tools answer.
int UsageError(std::ostream& err, std::string_view problem) {
  err << kProgram << ": " << problem << '\n'
      << "Try '" << kProgram << " --help' for more information.\n";
  return kExitUsage;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

// "polycalc-cli: " and the window's text, after the file (and line) the failure concerns.
void ReportFailure(std::ostream& err, const std::exception_ptr& failure) {
  err << kProgram << ": ";
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr. Only FileFailure adds a
    // prefix, as in "polycalc-cli: p.txt:3: "; anything else is swallowed here, and its text still
    // comes from FailureText below.
    std::rethrow_exception(failure);
  } catch (const calc::FileFailure& concerning) {
    err << concerning.Path();
    if (concerning.Line() > 0) err << ':' << concerning.Line();
    err << ": ";
  } catch (...) {
  }
  err << rt::FailureText(failure) << '\n';
}

// The errno of the write that failed on out, as its buffer kept it; EIO where none tells.
int WriteError(const std::ostream& out) {
  // The cast gives null when the stream writes to some other buffer, such as a string, and then
  // EIO stands in.
  const auto* buffer = dynamic_cast<const DescriptorOutput*>(out.rdbuf());
  return buffer != nullptr && buffer->Error() != 0 ? buffer->Error() : EIO;
}

// Output that could not be written is a failure, not a success with lines missing: one wording
// for the help, the version and the lines of the commands alike.
int Finish(std::ostream& out, std::ostream& err, int status) {
  // Buffered text may fail only when it is flushed, so the stream's state is tested after this.
  out.flush();
  if (!out) {
    err << kProgram << ": "
        << rt::FailureText(std::make_exception_ptr(rt::InOutError(WriteError(out)))) << '\n';
    return kExitFailure;
  }
  return status;
}

}  // namespace

// Returns the exit status, except that Ending::kEndProcess hands it to rt::EndProcessNow after a
// successful run of operations.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Ending ending) {
  std::size_t next = 0;
  // Recognised only as the first argument; further on, --help is treated like any other word.
  if (next < args.size() && args[next] == "--help") {
    if (args.size() != 1) return UsageError(err, "--help takes no arguments");
    out << kUsage;
    return Finish(out, err, kExitOk);
  }
  if (next < args.size() && args[next] == "--version") {
    if (args.size() != 1) return UsageError(err, "--version takes no arguments");
    out << kProgram << ' ' << rt::kVersion << '\n';
    return Finish(out, err, kExitOk);
  }

  std::optional<std::string> randomFile;
  std::optional<std::string> letter;
  std::optional<std::string> typedP;
  std::optional<std::string> typedQ;
  std::vector<std::string> files;
  std::vector<Operation> operations;
  bool optionsDone = false;
  bool haveR = false;
  for (; next < args.size(); ++next) {
    const std::string& arg = args[next];
    if (!optionsDone && files.empty() && arg == "--") {
      // After "--" a name that itself begins with "--" can be given as a file.
      optionsDone = true;
    } else if (!optionsDone && files.empty() && arg == "--random") {
      if (next + 1 >= args.size()) return UsageError(err, "--random needs a file");
      randomFile = args[++next];
    } else if (!optionsDone && files.empty() && arg == "--var") {
      if (next + 1 >= args.size()) return UsageError(err, "--var needs a letter");
      letter = args[++next];
    } else if (!optionsDone && files.empty() && (arg == "--p" || arg == "--q")) {
      // Both options share one path; a reference picks which polynomial is filled, and a second
      // text for the same one is refused.
      std::optional<std::string>& typed = arg == "--p" ? typedP : typedQ;
      if (next + 1 >= args.size()) return UsageError(err, arg + " needs a polynomial");
      if (typed) return UsageError(err, arg + " is given twice");
      typed = args[++next];
    } else if (!optionsDone && files.empty() && arg.starts_with("--")) {
      return UsageError(err, "unknown option " + Quoted(arg));
    } else if (files.size() < std::size_t{!typedP} + std::size_t{!typedQ}) {
      files.push_back(arg);
    } else if (auto step = ParseOperation(arg)) {
      // Caught while parsing, so "roots=R" ahead of "sum" is refused before loading instead of
      // failing halfway through the run.
      if (arg == "roots=R" && !haveR)
        return UsageError(err, Quoted(arg) + " comes before any operation that makes R");
      if (arg.starts_with("save=")) {
        if (arg.size() == 5) return UsageError(err, "save= needs a file");
        if (!haveR)
          return UsageError(err, Quoted(arg) + " comes before any operation that makes R");
      }
      // Updated after the checks, so a word counts only for those behind it: "sum save=r.txt"
      // passes and "save=r.txt sum" does not.
      haveR = haveR || step->makesR;
      operations.push_back(std::move(step->run));
    } else {
      return UsageError(err, "unknown operation " + Quoted(arg));
    }
  }

  // Standard input is read from its descriptor as it stands, as cat reads it: from the offset a
  // caller may have read up to, and from a FIFO, a socket or a pipe whose writer has gone. A
  // path such as /dev/stdin would open the file anew.
  const auto isStdin = [&](std::size_t k) { return k < files.size() && files[k] == "-"; };
  const auto sourceOf = [&](std::size_t k) {
    return isStdin(k) ? calc::PolySource::Descriptor(STDIN_FILENO, std::string(kStdinName))
                      : calc::PolySource(files[k]);
  };

  StreamOutput lines(out);
  try {
    if (randomFile) {
      // Operations need no test of their own: a word is parsed as one only when both polynomials
      // have a source, and then a typed text or a file is already present.
      if (letter || typedP || typedQ || !files.empty())
        return UsageError(err, "--random takes only a file");
      calc::Calculator calculator;
      calculator.CreateRandomFile(*randomFile);
      return Finish(out, err, kExitOk);
    }
    const std::size_t filesNeeded = std::size_t{!typedP} + std::size_t{!typedQ};
    if (files.size() < filesNeeded) {
      return UsageError(err, typedP   ? "Q_FILE is needed"
                             : typedQ ? "P_FILE is needed"
                                      : "P_FILE and Q_FILE are needed");
    }
    if (isStdin(0) && isStdin(1))
      return UsageError(err, "standard input (-) can be P_FILE or Q_FILE, not both");

    calc::Calculator calculator;
    // Must come before OpenFiles, which parses typed text and makes the lines of P and Q with the
    // current letter.
    if (letter) calculator.ChangeLetter(*letter);
    // The files left stand for the polynomials not typed, in the order P, Q.
    const calc::PolySource sourceP = typedP ? calc::PolySource::Typed(*typedP) : sourceOf(0);
    // With P typed, the only file belongs to Q and sits at index 0: "--p x^2-1 q.txt" leaves files
    // holding just q.txt.
    const calc::PolySource sourceQ =
        typedQ ? calc::PolySource::Typed(*typedQ) : sourceOf(typedP ? 0 : 1);
    // No progress is passed, which is what allows ReadFiles to read two regular files side by
    // side.
    calculator.OpenFiles(sourceP, sourceQ, lines);
    for (const auto& operation : operations) operation(calculator, lines);
    // Finish runs first, as the argument, so the output is flushed and its status known before the
    // process ends, while the calculator is still in scope.
    if (ending == Ending::kEndProcess) rt::EndProcessNow(Finish(out, err, kExitOk));
  } catch (...) {
    // Lines of the commands that succeeded go out ahead of the message about the one that failed.
    out.flush();
    ReportFailure(err, std::current_exception());
    return kExitFailure;
  }
  return Finish(out, err, kExitOk);
}

}  // namespace cli
