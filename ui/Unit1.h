// The main window "Многочлены": TForm1 with the components of its form description, and the
// handlers behind its buttons and the action that saves R. The handlers run the dialogs, call the
// calculator and append its lines to Memo1; every command itself lives in calc::Calculator. A
// handler that fails throws; the application object shows the error box (see application.h). The
// commands that may take long (the load, the four operations that make R and the two writes of a
// file) run off the window's thread, under a progress dialog once they run past a delay (see
// long_work.h); a cancelled one changes nothing. Above the form's client area stands the menu bar,
// below it the status bar, which tells what a command did where the output area shows nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QFont>
#include <QKeySequence>
#include <QSize>
#include <QWidget>

#include "calc/calculator.h"
#include "ui/long_work.h"
#include "ui/write_turns.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;

namespace ui {

class Dialogs;
class OutputView;
namespace graph {
class GraphWindow;
}

// The font of the form: "MS Sans Serif" at pixel size 11 where installed, else the system's
// sans-serif at pixel size 11, narrowed only when a caption would not fit its control otherwise.
QFont FormFont(const QWidget& form);

// True when the caption of every label, button and field of the client area fits inside its
// control.
bool CaptionsFit(const QWidget& client);

// The size of the form's client area as it opens: the form description's, with no menu or status
// bar.
inline constexpr QSize kClientSize{820, 273};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // dialogs answers the form's questions; null means the real Qt dialogs, owned by the form.
  explicit TForm1(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  Dialogs& FormDialogs() const noexcept { return *dialogs_; }
  // The state behind the window, for those who look at it without the window.
  const calc::Calculator& Calculator() const { return *Calc; }
  // How long a command runs before its progress dialog may show; kProgressDelay unless set.
  void SetProgressDelay(std::chrono::milliseconds delay) noexcept { longWork_.delay = delay; }
  // How the long commands run (see long_work.h); the application's defaults unless set.
  void SetLongWorkSettings(LongWorkSettings settings) { longWork_ = std::move(settings); }
  // True while a long command runs; clicks then do nothing and the window does not close.
  bool Busy() const noexcept { return busy_; }
  // For tests: each report of a long command's work is answered by gate, given the window's own
  // Progress (so it may wait for the test, or for a cancel, before answering). Null: none.
  using ProgressGate = std::function<bool(poly::Progress& progress, double done)>;
  void SetProgressGate(ProgressGate gate) { progressGate_ = std::move(gate); }

  // The form's client area, which holds the components at the places of the form description,
  // between the menu bar and the status bar.
  QWidget* Client;
  QMenuBar* MenuBar1;
  QStatusBar* StatusBar1;
  // The menus of the bar: "Файл", "Правка" (the output area's edit entries), "Вид", "Справка".
  QMenu* MenuFile = nullptr;
  QMenu* MenuEdit = nullptr;
  QMenu* MenuView = nullptr;
  QMenu* MenuCalc = nullptr;
  QMenu* MenuHelp = nullptr;
  // The items of "Файл" and "Справка" that no button or shortcut of the output area has.
  QAction* ActionOpen;
  QAction* ActionCreate;
  QAction* ActionExit;
  QAction* ActionAbout;
  QAction* ActionEnterPolys;
  QAction* ActionProduct;
  QAction* ActionRootsP;
  QAction* ActionRootsQ;
  QAction* ActionRootsR;
  // The permanent part of the status bar: how many terms P, Q and R hold.
  QLabel* TermCounts;

  // The components, named as in the form description.
  QLabel* Label1;
  OutputView* Memo1;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button5;
  QPushButton* Button6;
  QPushButton* Button7;
  QPushButton* Button8;
  QPushButton* Button9;
  // "График…" (Ctrl+G), in "Вид" and in Memo1's context menu; enabled once P and Q are loaded.
  QAction* GraphAction;

  // Loads P and Q from the two files, as the open command does once both are chosen: all or
  // nothing, under the progress dialog when it runs long. Throws the failure, the window as it was.
  void LoadFiles(const QString& fileP, const QString& fileQ);
  // P and Q from wherever they come (files, typed lines), read beside the window as a pair.
  void LoadSources(const calc::PolySource& sourceP, const calc::PolySource& sourceQ);
  // "Ввести P и Q…": the typed pair replaces P and Q as a loaded pair does.
  void EnterPolysClick();
  // "Произведение P*Q": R = P*Q under its heading, run as "Квадрат" is.
  void ProductClick();
  // "Корни P" (Q, R): every complex root of the list, under its heading.
  void RootsClick(char which);

  // "Сохранить R…" (Ctrl+S), in "Файл" and in the output area's context menu; enabled while R
  // exists.
  QAction* ActionSaveR;

  // The handlers; each is what a click on its button runs.
  void FormCreate();
  void FormClose();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
  void Button9Click();
  // Opens the graph window (one, not modal), drawing the lists as they are now.
  void GraphActionExecute();
  // The graph window once it has been opened, else null.
  graph::GraphWindow* GraphForm() const noexcept { return graph_; }
  void SaveRClick();
  // "О программе": the program's name, version and what it does, in the plain message dialog.
  void AboutClick();

  // Whether a window action also stands in the output area's context menu.
  enum class InOutputMenu { kNo, kYes };
  // A menu at the end of the bar, before "Справка", which stays last; title carries its mnemonic
  // ("&Вычисления").
  QMenu* AddMenu(const char* title, const char* name);
  // An item at the end of menu: an action of the window with its shortcut (none when key is
  // empty), enabled exactly while canRun says so (asked again after every command), running
  // command under the buttons' guard.
  QAction* AddMenuItem(QMenu* menu, const char* caption, const char* name, const QKeySequence& key,
                       std::function<bool()> canRun, std::function<void()> command,
                       InOutputMenu inOutputMenu = InOutputMenu::kNo);
  // Enables every window action exactly when its command can run.
  void UpdateActions();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildComponents();
  void BuildMenus();
  void ConnectHandler(QPushButton* button, void (TForm1::*handler)());
  // An action of the window with its shortcut, running command, enabled as canRun says.
  QAction* AddWindowAction(const char* caption, const char* name, const QKeySequence& key,
                           std::function<bool()> canRun, std::function<void()> command,
                           InOutputMenu inOutputMenu);
  void EnableOperations();
  // The output area grows with the client area beyond the form's size; the operation group
  // below it moves down by as much.
  void FollowClientSize(QSize size);
  // Tells the terms of P, Q and R in the status bar.
  void ShowTermCounts();
  // A note in the status bar on what a command did.
  void ShowStatus(const QString& text);
  // Redraws an open graph window with the lists as they are now; a hidden one on its next opening.
  void FollowGraph();
  using LongCommand = std::function<void(calc::Calculator&, poly::TextOutput&, poly::Progress*)>;
  // Runs command on the calculator off the window's thread (label names it in the progress
  // dialog), then appends the lines it wrote to Memo1. Throws what the command threw.
  void RunLong(const char* label, const LongCommand& command);
  // Runs a write of the file at path off the window's thread, once the window's earlier writes of
  // that file have ended (label names it in the progress dialog). Cancel gives the window back at
  // once, the write left to end on its own, so write must own all it touches. Throws what the
  // write threw.
  void RunWrite(const char* label, std::string path, std::function<void(poly::Progress*)> write);

  std::unique_ptr<Dialogs> ownDialogs_;
  Dialogs* dialogs_;
  std::optional<calc::Calculator> Calc;
  LongWorkSettings longWork_;
  ProgressGate progressGate_;
  // Shared with the writes, which may outlive the window.
  std::shared_ptr<WriteTurns> writeTurns_ = std::make_shared<WriteTurns>();
  bool busy_ = false;
  graph::GraphWindow* graph_ = nullptr;
  bool graphStale_ = false;
  struct WindowAction {
    QAction* action;
    std::function<bool()> canRun;
  };
  std::vector<WindowAction> windowActions_;
  // The operation group's places in the form description, which it leaves as the window grows.
  std::vector<std::pair<QWidget*, QRect>> belowOutput_;
};

}  // namespace ui
