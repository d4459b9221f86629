// The window on long work: commands run off the window's thread, the progress dialog shows only
// for work that runs past the delay and is not nearly done, Cancel changes nothing, a cancelled
// load or write gives the window back at once, writes onto a FIFO wait for its reader beside the
// window, the window paints meanwhile and refuses clicks and closing until the work is over. Every
// wait is for an event, never a time: the work waits for the test at a gate, and the time is a
// clock the test sets.
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "calc/calculator.h"
#include "form_testing.h"
#include "poly/shift/difference.h"
#include "polyfile/poly_writer.h"
#include "rt/errors.h"
#include "support/file_testing.h"
#include "support/poly_testing.h"
#include "ui/long_work.h"
#include "ui/output/output_view.h"

namespace {

using testing_support::TermsOf;
using ui_testing::FormTest;

QString U(const char* text) { return QString::fromUtf8(text); }

// n terms with full-range coefficients and exponents below span, in random order: for span wider
// than four times n the square streams all n^2/2 products into few sums, which takes long while
// R stays small.
std::string Terms(std::size_t n, std::uint32_t span, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    text += std::to_string(static_cast<std::int32_t>(rng())) + ' ' + std::to_string(rng() % span);
    text += i % 16 == 15 ? " \n" : " ";
  }
  return text;
}

// The lines a calculator of its own writes for the same command, to compare the window with.
class CalcLines : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override { lines << QString::fromUtf8(line); }
  QStringList lines;
};

// Sees the form paint while a command runs, and then runs a reaction once.
class PaintWatcher : public QObject {
 public:
  PaintWatcher(ui::TForm1& form, std::function<void()> reaction)
      : form_(form), reaction_(std::move(reaction)) {
    form_.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && form_.Busy() && !painted) {
      painted = true;
      reaction_();
    }
    return false;
  }
  bool painted = false;

 private:
  ui::TForm1& form_;
  std::function<void()> reaction_;
};

// Where work waits for the test: closed until the test opens it, open for good after that.
class Gate {
 public:
  void Open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A clock that stands still: no work ever runs past the delay.
class StoppedClock : public ui::WorkClock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return {}; }
};

// A clock a second further on at every look: any work still running at a look has run long.
class LeapingClock : public ui::WorkClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(++looks_);
  }

 private:
  mutable std::atomic<int> looks_{0};
};

// A clock the test sets.
class SetClock : public ui::WorkClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(at_.load());
  }
  void Set(std::chrono::milliseconds at) { at_ = at.count(); }

 private:
  std::atomic<std::int64_t> at_{0};
};

// True while a descriptor of this process is open on path.
bool OpenInThisProcess(const std::string& path) {
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    if (std::filesystem::read_symlink(fd.path(), ignored) == path) return true;
  }
  return false;
}

class LongWorkTest : public FormTest {
 protected:
  // No dialog, no modal window, no cursor of ours and no event loop of ours remain.
  void ExpectNothingLeftBehind() const {
    EXPECT_FALSE(form->Busy());
    EXPECT_TRUE(form->findChildren<QProgressDialog*>().isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QThread::currentThread()->loopLevel(), 0);
  }
  // Long work from now on: each command's dialog is due at the first look while the work is
  // still at its first report, where it waits until gate opens.
  void HoldAtTheGate(const std::shared_ptr<Gate>& gate) {
    ui::LongWorkSettings settings;
    settings.clock = &leaping;
    settings.beforeReport = [gate] { gate->Wait(); };
    form->SetLongWorkSettings(settings);
  }

  LeapingClock leaping;
};

// Presses Cancel once the event loop runs, then opens the gate: the work goes on only once it has
// been asked to stop.
void CancelThenOpen(QProgressDialog& dialog, const std::shared_ptr<Gate>& gate) {
  QTimer::singleShot(0, &dialog, [target = QPointer<QProgressDialog>(&dialog), gate] {
    if (target != nullptr) QTest::mouseClick(target->findChild<QPushButton*>(), Qt::LeftButton);
    gate->Open();
  });
}

TEST_F(LongWorkTest, CancellingALongSquareChangesNothingAndTheWindowGoesOn) {
  const QString p = WriteFile("p.txt", Terms(4000, 200000, 1));
  const QString q = WriteFile("q.txt", "5 1 ");
  Load(p, q);
  Click(form->Button6);
  const QStringList before = Lines();
  const poly::TPoly r = form->Calculator().PolyR();
  const testing_support::Terms termsR = TermsOf(r);

  const auto gate = std::make_shared<Gate>();
  HoldAtTheGate(gate);
  bool closed = true;
  // The watcher looks from the moment the dialog is up: the window must paint behind it.
  std::optional<PaintWatcher> watcher;
  dialogs.onProgress = [&](QProgressDialog& dialog) {
    EXPECT_EQ(dialog.parentWidget(), form.get());
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.windowTitle(), U("Многочлены"));
    EXPECT_EQ(dialog.findChild<QPushButton*>()->text(), U("Отмена"));
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    watcher.emplace(*form, [&] {
      // The window neither closes nor takes a click while the work runs on its state.
      closed = form->close();
      form->Button6->click();
      CancelThenOpen(dialog, gate);
    });
    form->update();
  };
  Click(form->Button8);

  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Вычисление квадрата…")});
  ASSERT_TRUE(watcher.has_value());
  EXPECT_TRUE(watcher->painted);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form->Calculator().PolyR(), r);
  EXPECT_EQ(TermsOf(form->Calculator().PolyR()), termsR);
  ExpectNothingLeftBehind();

  Click(form->Button7);
  EXPECT_EQ(Lines().mid(before.size()).value(0), U("Сумма P+Q=R"));
  EXPECT_EQ(Lines().size(), before.size() + 2);
}

// The product from the menu runs as the square does: its own label, Отмена, and a cancel that
// leaves R and the output area as they were.
TEST_F(LongWorkTest, CancellingALongProductChangesNothing) {
  Load(WriteFile("p.txt", Terms(4000, 200000, 3)), WriteFile("q.txt", Terms(3000, 200000, 4)));
  Click(form->Button6);
  const QStringList before = Lines();
  const poly::TPoly r = form->Calculator().PolyR();
  const testing_support::Terms termsR = TermsOf(r);
  const auto gate = std::make_shared<Gate>();
  HoldAtTheGate(gate);
  dialogs.onProgress = [&](QProgressDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QPushButton*>()->text(), U("Отмена"));
    CancelThenOpen(dialog, gate);
  };
  form->ActionProduct->trigger();

  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Вычисление произведения…")});
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form->Calculator().PolyR(), r);
  EXPECT_EQ(TermsOf(form->Calculator().PolyR()), termsR);
  ExpectNothingLeftBehind();

  // Left alone, the same product appends the calculator's lines.
  dialogs.onProgress = [gate](QProgressDialog&) { gate->Open(); };
  dialogs.progressLabels.clear();
  form->ActionProduct->trigger();
  calc::Calculator alone;
  CalcLines expected;
  alone.OpenFiles(form->Calculator().FileP(), form->Calculator().FileQ(), expected);
  expected.lines.clear();
  alone.Product(expected);
  EXPECT_EQ(Lines().mid(before.size()), expected.lines);
  EXPECT_EQ(TermsOf(form->Calculator().PolyR()), TermsOf(alone.PolyR()));
  ExpectNothingLeftBehind();
}

TEST_F(LongWorkTest, ALongSquareLeftAloneAppendsItsLines) {
  const QString p = WriteFile("p.txt", Terms(3000, 30000, 2));
  const QString q = WriteFile("q.txt", "1 0 ");
  Load(p, q);
  const QStringList before = Lines();
  const auto gate = std::make_shared<Gate>();
  HoldAtTheGate(gate);
  dialogs.onProgress = [gate](QProgressDialog&) { gate->Open(); };
  Click(form->Button8);

  calc::Calculator alone;
  CalcLines expected;
  alone.OpenFiles(QFile::encodeName(p).toStdString(), QFile::encodeName(q).toStdString(), expected);
  expected.lines.clear();
  alone.Square(expected);
  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Вычисление квадрата…")});
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(Lines().mid(before.size()), expected.lines);
  EXPECT_EQ(TermsOf(form->Calculator().PolyR()), TermsOf(alone.PolyR()));
  ExpectNothingLeftBehind();
}

TEST_F(LongWorkTest, ShortCommandsShowNoDialog) {
  // However long the machine takes, no command runs past the delay on a clock that stands still.
  const StoppedClock stopped;
  ui::LongWorkSettings settings;
  settings.clock = &stopped;
  form->SetLongWorkSettings(settings);
  Load(WriteFile("p.txt", "1 2 1 1 "), WriteFile("q.txt", "1 0 "));
  for (QPushButton* button : {form->Button6, form->Button7, form->Button8, form->Button9})
    Click(button);
  EXPECT_TRUE(dialogs.progressLabels.empty());
  EXPECT_EQ(Lines().size(), 2 + 4 * 2);
  ExpectNothingLeftBehind();
}

TEST_F(LongWorkTest, CancellingALoadChangesNothing) {
  const QString file = WriteFile("p.txt", Terms(2000, 1u << 30, 3));
  const auto gate = std::make_shared<Gate>();
  HoldAtTheGate(gate);
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  Load(file, file);
  // The reading is still held at the gate: the window is back before it, and nothing it might
  // still bring is installed.
  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Чтение файлов…")});
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(Lines().isEmpty());
  EXPECT_FALSE(form->Calculator().Loaded());
  EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, false));
  ExpectNothingLeftBehind();
  gate->Open();
}

// A FIFO that nobody writes to, chosen as P: the reading waits in the kernel; Cancel gives the
// window back at once with the old P, Q and R, and the window goes on.
TEST_F(LongWorkTest, CancellingTheLoadOfASilentFifoGivesTheWindowBack) {
  Load(WriteFile("p.txt", "3 2 1 0 "), WriteFile("q.txt", "1 1 "));
  Click(form->Button6);
  const QStringList before = Lines();
  const poly::TPoly p = form->Calculator().PolyP();
  const poly::TPoly r = form->Calculator().PolyR();
  const QString fifo = dir.filePath("silent");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ui::LongWorkSettings settings;
  settings.clock = &leaping;
  form->SetLongWorkSettings(settings);
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  Load(fifo, dir.filePath("q.txt"));

  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Чтение файлов…")});
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form->Calculator().PolyP(), p);
  EXPECT_EQ(form->Calculator().PolyR(), r);
  EXPECT_EQ(TermsOf(form->Calculator().PolyP()), (testing_support::Terms{{3, 2}, {1, 0}}));
  ExpectNothingLeftBehind();
  Click(form->Button7);
  EXPECT_EQ(Lines().mid(before.size()), (QStringList{U("Сумма P+Q=R"), U("R = 3*x^2+x+1")}));
  // The reading left behind sees the cancel at its next look at the FIFO, and closes it.
  while (OpenInThisProcess(QFile::encodeName(fifo).toStdString())) std::this_thread::yield();
}

TEST_F(LongWorkTest, AbandonedWorkGivesTheWindowBackWhileItIsStillBlocked) {
  // The work stands for a read stuck in the kernel: it ignores its progress and ends only when
  // the gate opens, which happens after the window has been given back.
  struct Blocked {
    Gate gate;
    std::atomic<bool> ended{false};
  };
  const auto blocked = std::make_shared<Blocked>();
  ui::LongWorkSettings settings;
  settings.clock = &leaping;
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  EXPECT_THROW(ui::RunLongWork(
                   *form, dialogs, U("Чтение файлов…"), settings,
                   [blocked](poly::Progress*) {
                     blocked->gate.Wait();
                     blocked->ended = true;
                   },
                   ui::OnCancel::kAbandon),
               poly::Cancelled);
  EXPECT_FALSE(blocked->ended);
  ExpectNothingLeftBehind();
  blocked->gate.Open();
  while (!blocked->ended) std::this_thread::yield();
}

TEST(ProgressDialogDue, ShowsOnlyWorkThatIsNotNearlyDone) {
  using std::chrono::milliseconds;
  const struct {
    int elapsed;
    double done;
    bool due;
  } cases[] = {
      {499, 0.0, false},  {500, 0.0, true},    {500, 0.5, true},   {500, 0.51, false},
      {500, 0.83, false}, {600, 0.9, false},   {2000, 0.75, true}, {5000, 0.99, false},
      {500, 1.0, false},  {10000, 0.95, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elapsed << " ms, " << c.done << " done");
    EXPECT_EQ(ui::ProgressDialogDue(milliseconds(c.elapsed), c.done, milliseconds(500)), c.due);
  }
}

// At the first look past the delay the work has told how far it is; the dialog shows only when
// the rest, at the pace so far, takes at least the delay again.
TEST_F(LongWorkTest, TheDialogShowsOnlyForWorkNotNearlyDone) {
  for (const double told : {0.9, 0.2}) {
    SCOPED_TRACE(told);
    dialogs.progressLabels.clear();
    SetClock clock;
    const auto gate = std::make_shared<Gate>();
    std::atomic<bool> reported{false};
    ui::LongWorkSettings settings;
    settings.clock = &clock;
    settings.afterLook = [&](bool) {
      if (reported) gate->Open();
    };
    dialogs.onProgress = [gate](QProgressDialog&) { gate->Open(); };
    ui::RunLongWork(*form, dialogs, U("Вычисление квадрата…"), settings,
                    [&, gate](poly::Progress* progress) {
                      clock.Set(std::chrono::milliseconds(600));
                      progress->Continue(told);
                      reported = true;
                      gate->Wait();
                    });
    EXPECT_EQ(dialogs.progressLabels.size(), told < 0.5 ? 1u : 0u);
    ExpectNothingLeftBehind();
  }
}

TEST_F(LongWorkTest, AFailureOffTheWindowsThreadShowsTheErrorBox) {
  Load(WriteFile("p.txt", "1 2 3 -1 "), WriteFile("q.txt", "1 0 "));
  const QStringList before = Lines();
  Click(form->Button9);
  EXPECT_EQ(dialogs.errors, std::vector<QString>{QString::fromStdString(
                                rt::ErrorBoxText(poly::NotPolynomialError().what()))});
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(form->Calculator().PolyR(), nullptr);
  ExpectNothingLeftBehind();
}

// The two commands that write a file, as the user gives them: "Сохранить R…" through its action,
// "Создать файл" through its button, each answering its dialog with path.
struct WriteCommand {
  const char* name;
  const char* label;  // of its progress dialog
  void (*give)(ui_testing::FakeDialogs& dialogs, ui::TForm1& form, const QString& path);
};

void PrintTo(const WriteCommand& command, std::ostream* os) { *os << command.name; }

const WriteCommand kWriteCommands[] = {
    {"SaveR", "Сохранение R…",
     [](ui_testing::FakeDialogs& dialogs, ui::TForm1& form, const QString& path) {
       dialogs.saveRAnswers.push_back(path);
       form.ActionSaveR->trigger();
     }},
    {"CreateFile", "Создание файла…",
     [](ui_testing::FakeDialogs& dialogs, ui::TForm1& form, const QString& path) {
       dialogs.saveAnswers.push_back(path);
       QTest::mouseClick(form.Button3, Qt::LeftButton);
     }},
};

// Collects what a writer of R writes.
class StringSink : public polyfile::ByteSink {
 public:
  void Write(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

bool StillAFifo(const QString& path) {
  struct stat status {};
  return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// The window with P, Q and R to lose, a FIFO to write onto, and what a write must not change.
class FifoSaveTest : public LongWorkTest {
 protected:
  void SetUp() override {
    LongWorkTest::SetUp();
    // R long enough that its text passes what a FIFO holds.
    Load(WriteFile("p.txt", Terms(8000, 1u << 30, 4)), WriteFile("q.txt", "1 1 "));
    Click(form->Button6);
    before = Lines();
    r = form->Calculator().PolyR();
    termsR = TermsOf(r);
    fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  }
  std::string Fifo() const { return QFile::encodeName(fifo).toStdString(); }
  // The window as it was before the write: its lines, R the same list with the same terms.
  void ExpectTheWindowAsItWas() const {
    EXPECT_EQ(Lines(), before);
    EXPECT_EQ(form->Calculator().PolyR(), r);
    EXPECT_EQ(TermsOf(form->Calculator().PolyR()), termsR);
    EXPECT_TRUE(form->ActionSaveR->isEnabled());
    EXPECT_TRUE(StillAFifo(fifo));
  }
  // The window goes on: the next command appends its lines.
  void ExpectTheWindowGoesOn() {
    Click(form->Button7);
    EXPECT_EQ(Lines().mid(before.size()).value(0), U("Сумма P+Q=R"));
  }
  // R's text as a save writes it.
  std::string TextOfR() const {
    StringSink text;
    polyfile::WritePolyText(r, text);
    return text.text;
  }

  QStringList before;
  poly::TPoly r = nullptr;
  testing_support::Terms termsR;
  QString fifo;
};

// The same for each of the two writes.
class FifoWriteTest : public FifoSaveTest, public testing::WithParamInterface<WriteCommand> {
 protected:
  void Write() { GetParam().give(dialogs, *form, fifo); }
};

INSTANTIATE_TEST_SUITE_P(Commands, FifoWriteTest, testing::ValuesIn(kWriteCommands),
                         [](const testing::TestParamInfo<WriteCommand>& info) {
                           return std::string(info.param.name);
                         });

// No reader comes: the write waits for one beside the window, which shows the dialog; Cancel
// gives the window back while the write is still held in its wait, with nothing changed, and the
// write, let go, hears the cancel and ends.
TEST_P(FifoWriteTest, CancelGivesTheWindowBackWhileNoReaderComes) {
  struct Held {
    Gate gate;
    std::atomic<int> waits{0};
  };
  auto held = std::make_shared<Held>();
  const std::weak_ptr<const void> writing = held;
  ui::LongWorkSettings settings;
  settings.clock = &leaping;
  settings.beforeReport = [held] {
    ++held->waits;
    held->gate.Wait();
  };
  form->SetLongWorkSettings(settings);
  settings = {};
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  Write();

  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U(GetParam().label)});
  EXPECT_TRUE(dialogs.errors.empty());
  ExpectTheWindowAsItWas();
  ExpectNothingLeftBehind();
  // The write is still in its wait for a reader, held there by the test.
  EXPECT_EQ(held->waits.load(), 1);
  EXPECT_FALSE(OpenInThisProcess(Fifo()));
  form->SetLongWorkSettings({});
  ExpectTheWindowGoesOn();

  held->gate.Open();
  held.reset();
  ui_testing::WaitUntilReleased(writing);
  EXPECT_FALSE(OpenInThisProcess(Fifo()));
}

// The reader comes only once the window has painted while the write waits for one, as a `cat`
// started later would: the window's thread ran its loop meanwhile, the bytes arrive whole, and
// the window is as it was.
TEST_P(FifoWriteTest, AReaderThatComesLaterGetsTheBytesWhole) {
  testing_support::FifoReader reader(Fifo(), testing_support::FifoReader::Begin::kOnStart);
  const StoppedClock stopped;
  ui::LongWorkSettings settings;
  settings.clock = &stopped;
  // From the writing thread the window is only asked to paint, through its queue.
  settings.beforeReport = [target = QPointer<ui::TForm1>(form.get())] {
    QMetaObject::invokeMethod(
        target, [target] { target->update(); }, Qt::QueuedConnection);
  };
  form->SetLongWorkSettings(settings);
  const PaintWatcher watcher(*form, [&] { reader.Start(); });
  Write();

  EXPECT_TRUE(watcher.painted);
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(dialogs.progressLabels.empty());
  const std::string bytes = reader.Bytes();
  if (std::string(GetParam().name) == "SaveR") {
    EXPECT_EQ(bytes, TextOfR());
  } else {
    EXPECT_TRUE(std::regex_match(bytes, std::regex("(-?[0-9]{1,2} ){1,20}"))) << bytes;
  }
  ExpectTheWindowAsItWas();
  ExpectNothingLeftBehind();
  form->SetLongWorkSettings({});
  ExpectTheWindowGoesOn();
}

// A reader that has opened the FIFO and takes nothing: R's text passes what the FIFO holds, so the
// save waits for room; Cancel gives the window back, and the reader finds a piece of R's text
// that ends, the FIFO closed by the save left behind.
TEST_F(FifoSaveTest, CancelGivesTheWindowBackWhileTheReaderTakesNothing) {
  const int reader = ::open(Fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<const void> saving = token;
  ui::LongWorkSettings settings;
  settings.clock = &leaping;
  settings.beforeReport = [token = std::move(token)] {};
  form->SetLongWorkSettings(settings);
  settings = {};
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  kWriteCommands[0].give(dialogs, *form, fifo);

  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Сохранение R…")});
  EXPECT_TRUE(dialogs.errors.empty());
  ExpectTheWindowAsItWas();
  ExpectNothingLeftBehind();
  form->SetLongWorkSettings({});
  ui_testing::WaitUntilReleased(saving);
  std::string got;
  char chunk[65536];
  for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<std::size_t>(n));
  ::close(reader);
  const std::string whole = TextOfR();
  EXPECT_LT(got.size(), whole.size());
  EXPECT_EQ(got, whole.substr(0, got.size()));
  ExpectTheWindowGoesOn();
}

// A save cancelled while it waits for a reader is left behind, still holding the FIFO's turn; the
// next save of the FIFO waits for it beside the window, asking its progress, and once the first
// has heard its cancel and ended, writes R whole to the reader that is there by then.
TEST_F(FifoSaveTest, ASaveWaitsForTheCancelledSaveOfItsFileStillUnderWay) {
  struct Held {
    Gate gate;
    std::atomic<int> waits{0};
  };
  auto first = std::make_shared<Held>();
  const std::weak_ptr<const void> firstWriting = first;
  ui::LongWorkSettings settings;
  settings.clock = &leaping;
  settings.beforeReport = [first] {
    ++first->waits;
    first->gate.Wait();
  };
  form->SetLongWorkSettings(settings);
  dialogs.onProgress = [](QProgressDialog& dialog) { ui_testing::PressCancelSoon(dialog); };
  kWriteCommands[0].give(dialogs, *form, fifo);
  ASSERT_EQ(first->waits.load(), 1);
  ExpectNothingLeftBehind();

  // The second save finds the first still under way: its first wait lets the first go on.
  testing_support::FifoReader reader(Fifo());
  const StoppedClock stopped;
  auto secondWaits = std::make_shared<std::atomic<int>>(0);
  settings = {};
  settings.clock = &stopped;
  settings.beforeReport = [secondWaits, first = std::weak_ptr<Held>(first)] {
    if ((*secondWaits)++ != 0) return;
    if (const auto held = first.lock()) held->gate.Open();
  };
  first.reset();
  form->SetLongWorkSettings(settings);
  settings = {};
  kWriteCommands[0].give(dialogs, *form, fifo);

  EXPECT_GE(secondWaits->load(), 1);
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(dialogs.progressLabels, std::vector<QString>{U("Сохранение R…")});
  EXPECT_EQ(reader.Bytes(), TextOfR());
  ExpectTheWindowAsItWas();
  ExpectNothingLeftBehind();
  form->SetLongWorkSettings({});
  ui_testing::WaitUntilReleased(firstWriting);
  ExpectTheWindowGoesOn();
}

}  // namespace
