#include "cli/cli.h"

#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <string_view>

#include "calc/calculator.h"
#include "poly/parallelism.h"
#include "rt/errors.h"

namespace cli {
namespace {

constexpr std::string_view kUsage =
    "Usage: polycalc-cli [--var C] P_FILE Q_FILE [OP ...]\n"
    "       polycalc-cli --random FILE\n"
    "       polycalc-cli --help\n"
    "\n"
    "Loads P and Q from two polynomial files, prints the line of P and the line of Q,\n"
    "then runs each OP in order and prints what the window would show:\n"
    "  compare      whether P and Q hold the same terms\n"
    "  value=TEXT   the value of Q at the point TEXT, taken exactly as given\n"
    "  derivative   R = P'\n"
    "  sum          R = P+Q\n"
    "  square       R = P^2\n"
    "  diff         R = P(x+1)-P(x)\n"
    "  var=C        the variable letter becomes the first character of C\n"
    "--var C sets the letter before loading; --random FILE writes a random polynomial file.\n"
    "A failure prints its message on stderr and exits with status 1.\n";

class StreamOutput : public poly::TextOutput {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}
  void AppendLine(std::string_view line) override {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
  }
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

std::optional<Operation> ParseOperation(std::string_view word) {
  if (word == "compare") {
    return [](calc::Calculator& c, poly::TextOutput& out) { out.AppendLine(c.CompareMessage()); };
  }
  if (word == "derivative") {
    return [](calc::Calculator& c, poly::TextOutput& out) { c.Derivative(out); };
  }
  if (word == "sum") return [](calc::Calculator& c, poly::TextOutput& out) { c.Sum(out); };
  if (word == "square") return [](calc::Calculator& c, poly::TextOutput& out) { c.Square(out); };
  if (word == "diff") {
    return [](calc::Calculator& c, poly::TextOutput& out) { c.Difference(out); };
  }
  if (word.starts_with("value=")) {
    std::string point(word.substr(6));
    return [point](calc::Calculator& c, poly::TextOutput& out) { c.Value(point, out); };
  }
  if (word.starts_with("var=")) {
    std::string letter(word.substr(4));
    return [letter](calc::Calculator& c, poly::TextOutput&) { c.ChangeLetter(letter); };
  }
  return std::nullopt;
}

int UsageError(std::ostream& err, std::string_view problem) {
  err << "polycalc-cli: " << problem << '\n' << kUsage;
  return kExitUsage;
}

// Output that could not be written is a failure, not a success with lines missing.
int Finish(std::ostream& out, std::ostream& err, int status) {
  errno = 0;
  out.flush();
  if (!out) {
    err << rt::ErrorBoxText(rt::InOutMessage(errno != 0 ? errno : EIO)) << '\n';
    return kExitFailure;
  }
  return status;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const poly::ThreadsWithinLimit threads;
  std::size_t next = 0;
  if (next < args.size() && args[next] == "--help") {
    if (args.size() != 1) return UsageError(err, "--help takes no arguments");
    out << kUsage;
    return Finish(out, err, kExitOk);
  }

  std::optional<std::string> randomFile;
  std::optional<std::string> letter;
  std::vector<std::string> files;
  std::vector<Operation> operations;
  bool optionsDone = false;
  for (; next < args.size(); ++next) {
    const std::string& arg = args[next];
    if (!optionsDone && files.empty() && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && files.empty() && arg == "--random") {
      if (next + 1 >= args.size()) return UsageError(err, "--random needs a file");
      randomFile = args[++next];
    } else if (!optionsDone && files.empty() && arg == "--var") {
      if (next + 1 >= args.size()) return UsageError(err, "--var needs a letter");
      letter = args[++next];
    } else if (!optionsDone && files.empty() && arg.starts_with("--")) {
      return UsageError(err, "unknown option " + arg);
    } else if (files.size() < 2) {
      files.push_back(arg);
    } else if (auto operation = ParseOperation(arg)) {
      operations.push_back(std::move(*operation));
    } else {
      return UsageError(err, "unknown operation " + arg);
    }
  }

  StreamOutput lines(out);
  try {
    if (randomFile) {
      if (letter || !files.empty()) return UsageError(err, "--random takes only a file");
      calc::Calculator calculator;
      calculator.CreateRandomFile(*randomFile);
      return Finish(out, err, kExitOk);
    }
    if (files.size() < 2) return UsageError(err, "P_FILE and Q_FILE are needed");

    calc::Calculator calculator;
    if (letter) calculator.ChangeLetter(*letter);
    calculator.OpenFiles(files[0], files[1], lines);
    for (const auto& operation : operations) operation(calculator, lines);
  } catch (const std::bad_alloc&) {
    out.flush();
    err << rt::ErrorBoxText(rt::OutOfMemoryError().what()) << '\n';
    return kExitFailure;
  } catch (const std::exception& e) {
    out.flush();
    err << rt::ErrorBoxText(e.what()) << '\n';
    return kExitFailure;
  }
  return Finish(out, err, kExitOk);
}

}  // namespace cli
