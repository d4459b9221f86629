// The main window "Многочлены": TForm1 with the components of its form description, and the
// handlers behind its buttons and the action that saves R. The handlers run the dialogs, call the
// calculator and append its lines to Memo1; every command itself lives in calc::Calculator. A
// handler that fails throws; the application object shows the error box (see application.h). The
// commands that may take long (the load, the four operations that make R and the two writes of a
// file) run off the window's thread, under a progress dialog once they run past a delay (see
// long_work.h); a cancelled one changes nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QFont>
#include <QKeySequence>
#include <QWidget>

#include "calc/calculator.h"
#include "ui/long_work.h"
#include "ui/write_turns.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class Dialogs;
class OutputView;
namespace graph {
class GraphWindow;
}

// The font of the form: "MS Sans Serif" at pixel size 11 where installed, else the system's
// sans-serif at pixel size 11, narrowed only when a caption would not fit its control otherwise.
QFont FormFont(const QWidget& form);

// True when the caption of every label, button and field of form fits inside its control.
bool CaptionsFit(const QWidget& form);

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
  // "График…" (Ctrl+G), in the window and in Memo1's context menu; enabled once P and Q are loaded.
  QAction* GraphAction;

  // Loads P and Q from the two files, as the open command does once both are chosen: all or
  // nothing, under the progress dialog when it runs long. Throws the failure, the window as it was.
  void LoadFiles(const QString& fileP, const QString& fileQ);

  // "Сохранить R…" (Ctrl+S), on the window and in the output area's context menu; enabled while
  // R exists.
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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildComponents();
  void ConnectHandler(QPushButton* button, void (TForm1::*handler)());
  // An action of the window with its shortcut, in the output area's menu too, running command.
  QAction* AddWindowAction(const char* caption, const char* name, const QKeySequence& key,
                           std::function<void()> command);
  void EnableOperations();
  // Redraws an open graph window with the lists as they are now; a hidden one on its next opening.
  void FollowGraph();
  // Enables "Сохранить R…" exactly while R exists.
  void UpdateSaveR();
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
};

}  // namespace ui
