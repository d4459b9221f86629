// polycalc [P_FILE Q_FILE] offscreen: the real form loading what the command line names, with
// the dialogs answered by a double, over real files in a temporary folder.
#include "ui/command_line.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

#include "form_testing.h"
#include "ui/Unit1.h"

namespace {

using ui_testing::FormTest;

QString U(const char* text) { return QString::fromUtf8(text); }

// Restores the working folder when the test is done with it, also when an assertion fails.
class WorkingFolder {
 public:
  // The folder to go back to is read in the initialiser, before the body changes it; the other
  // order would remember the new folder instead of the old one.
  explicit WorkingFolder(const QString& path) : previous_(QDir::currentPath()) {
    QDir::setCurrent(path);
  }
  // A copy would set the folder back a second time, at the end of its own life, so copying is
  // ruled out.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;
  ~WorkingFolder() { QDir::setCurrent(previous_); }

 private:
  QString previous_;
};

class CommandLineTest : public FormTest {
 protected:
  // A form with nothing loaded, seen from the text, the seven operation controls and the
  // calculator. The empty P path matters after a failed load: the name of a file that was refused
  // must not stay behind.
  void ExpectEmpty() {
    EXPECT_TRUE(Lines().isEmpty());
    EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, false));
    EXPECT_FALSE(form->Calculator().Loaded());
    EXPECT_TRUE(form->Calculator().FileP().empty());
  }
};

TEST_F(CommandLineTest, TwoFilesStartTheWindowWithBothLoaded) {
  // The numbers are pairs of coefficient and exponent: "3 2 -5 1 7 0" reads as 3*x^2, -5*x and 7.
  const QString p = WriteFile("p.txt", "3 2 -5 1 7 0 ");
  const QString q = WriteFile("q.txt", "1 3 -1 1 1 0 ");
  ui::OpenCommandLineFiles(*form, {p, q});
  EXPECT_EQ(Lines(), (QStringList{U("P = 3*x^2-5*x+7"), U("Q = x^3-1*x+1")}));
  EXPECT_EQ(OperationsEnabled(), std::vector<bool>(7, true));
  EXPECT_EQ(form->Calculator().FileP(), QFile::encodeName(p).toStdString());
  EXPECT_EQ(form->Calculator().FileQ(), QFile::encodeName(q).toStdString());
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(dialogs.messages.empty());
  // The command line asks nothing: no file dialog ran.
  EXPECT_TRUE(dialogs.openTitles.empty());

  // What follows works on them as on files chosen in the dialogs.
  Click(form->Button8);
  // mid(2) skips the P and Q lines already checked. The x^2 coefficient gathers three products:
  // 3*7 + 7*3 + (-5)*(-5) = 67.
  EXPECT_EQ(Lines().mid(2), (QStringList{U("P^2=R"), U("R = 9*x^4-30*x^3+67*x^2-70*x+49")}));
}

TEST_F(CommandLineTest, LoadsWhatTheOpenCommandLoadsFromTheSameFiles) {
  // P mixes number prefixes, line endings, a zero coefficient and a last number without a partner,
  // and Q is an empty file. The test compares two ways of loading, so it need not spell out what
  // such input gives.
  const QString p = WriteFile("p.txt", "$10 3\r\n0 7 -0x1 -2 \n5 ");
  const QString q = WriteFile("q.txt", "");
  ui::OpenCommandLineFiles(*form, {p, q});
  const QStringList started = Lines();
  // Two empty lists would also compare equal below, so the start must first be seen to have
  // written its two lines.
  ASSERT_EQ(started.size(), 2);
  Load(p, q);
  // The second load appends to the text, so equal results show as the same two lines twice.
  EXPECT_EQ(Lines(), started + started);
}

TEST_F(CommandLineTest, RelativePathsAreTakenFromTheStartingFolder) {
  WriteFile("p.txt", "1 1 ");
  WriteFile("q.txt", "2 0 ");
  const WorkingFolder folder(dir.path());
  ui::OpenCommandLineFiles(*form, {U("p.txt"), U("./q.txt")});
  EXPECT_EQ(Lines(), (QStringList{U("P = x"), U("Q = 2")}));
  // The calculator holds full paths, with the "./" gone, so they stay valid once the working
  // folder is changed back.
  EXPECT_EQ(form->Calculator().FileP(), QFile::encodeName(dir.filePath("p.txt")).toStdString());
  EXPECT_EQ(form->Calculator().FileQ(), QFile::encodeName(dir.filePath("q.txt")).toStdString());
}

TEST_F(CommandLineTest, AFailedLoadShowsTheErrorBoxAndLeavesTheWindowEmpty) {
  const QString good = WriteFile("good.txt", "1 1 ");
  const QString bad = WriteFile("bad.txt", "1 1\n2 abc ");
  const QString missing = dir.filePath("missing.txt");
  struct FailureCase {
    const char* name;
    QString fileP;
    QString fileQ;
    const char* box;
  };
  // A good file stands on either side of the bad one: when only Q fails, P must not stay loaded
  // either.
  const FailureCase cases[] = {
      {"bad token in Q", good, bad, "'abc' is not a valid integer value."},
      {"bad token in P", bad, good, "'abc' is not a valid integer value."},
      {"P missing", missing, good, "File not found."},
      {"Q missing", good, missing, "File not found."},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One form and one double serve all the cases, so the last case's box is cleared before the
    // next.
    dialogs.errors.clear();
    ui::OpenCommandLineFiles(*form, {c.fileP, c.fileQ});
    EXPECT_EQ(dialogs.errors, std::vector<QString>{U(c.box)});
    EXPECT_TRUE(dialogs.messages.empty());
    ExpectEmpty();
  }
}

TEST_F(CommandLineTest, AnyOtherCountShowsTheUsageBoxAndStartsEmpty) {
  const QString p = WriteFile("p.txt", "1 1 ");
  // Zero is left out because it is a valid count, with a test of its own.
  const std::vector<QStringList> wrongCounts = {{p}, {p, p, p}, {p, p, p, p}};
  for (const QStringList& arguments : wrongCounts) {
    SCOPED_TRACE(arguments.size());
    dialogs.messages.clear();
    ui::OpenCommandLineFiles(*form, arguments);
    EXPECT_EQ(dialogs.messages, std::vector<QString>{ui::CommandLineUsage()});
    EXPECT_TRUE(dialogs.errors.empty());
    ExpectEmpty();
  }
  EXPECT_TRUE(ui::CommandLineUsage().startsWith(U("Запуск: polycalc [ФАЙЛ_P ФАЙЛ_Q]")));
}

TEST_F(CommandLineTest, NoArgumentsStartEmptyAndQuiet) {
  ui::OpenCommandLineFiles(*form, {});
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(dialogs.errors.empty());
  ExpectEmpty();
}

}  // namespace
