// The questions the window asks the user: the three file dialogs, the two message boxes, the
// progress dialog of long work and the dialog of polynomials typed in. The form reaches them only
// through Dialogs, so tests answer them with a double of their own.
#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "ui/typed_input_dialog.h"

class QFileDialog;
class QProgressDialog;
class QWidget;

namespace ui {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Runs the open-file dialog under title; the chosen path, or nothing when cancelled.
  virtual std::optional<QString> OpenFile(const QString& title) = 0;
  // Runs the save-file dialog; the chosen path, or nothing when cancelled.
  virtual std::optional<QString> SaveFile() = 0;
  // Runs the dialog "Сохранить R", which asks before an existing file is replaced; the chosen
  // path, or nothing when cancelled.
  virtual std::optional<QString> SaveRFile() = 0;
  // The plain message dialog: no icon, one OK, waits until it is closed.
  virtual void ShowMessage(const QString& text) = 0;
  // The error box for a failure that ended a command.
  virtual void ShowError(const QString& text) = 0;
  // Shows the progress dialog of work that has run long (see MakeProgressDialog) and returns at
  // once: the work goes on behind it, and pressing its Cancel button emits canceled().
  virtual void ShowProgress(QProgressDialog& dialog) = 0;
  // Runs the save dialog of an image over parent (PNG or SVG, PNG unless the name ends in
  // ".svg"); the chosen path, or nothing when cancelled. The real dialog unless overridden.
  virtual std::optional<QString> SaveImageFile(QWidget* parent);
  // Runs the dialog "Ввести P и Q" over parent, its lines read with letter; the two lines typed,
  // or nothing when cancelled. The real dialog unless overridden; no file dialog's memory of its
  // last path is touched.
  virtual std::optional<TypedPolys> TypePolys(QWidget* parent, char32_t letter);
};

// The application's title, which captions both message boxes.
QString ApplicationTitle();

// The real dialogs. The file dialogs are made once, as children of parent, and each keeps the
// path chosen in it last, opening with it selected in its name box; the save dialogs open in the
// folder of the file last opened or saved. Both message boxes are wide enough for their title.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent);
  QtDialogs(const QtDialogs&) = delete;
  QtDialogs& operator=(const QtDialogs&) = delete;

  std::optional<QString> OpenFile(const QString& title) override;
  std::optional<QString> SaveFile() override;
  std::optional<QString> SaveRFile() override;
  void ShowMessage(const QString& text) override;
  void ShowError(const QString& text) override;
  void ShowProgress(QProgressDialog& dialog) override;

  QFileDialog* OpenDialog1() const noexcept { return openDialog_; }
  QFileDialog* SaveDialog1() const noexcept { return saveDialog_; }
  QFileDialog* SaveRDialog() const noexcept { return saveRDialog_; }

 private:
  QWidget* parent_;
  QFileDialog* openDialog_;
  QFileDialog* saveDialog_;
  QFileDialog* saveRDialog_;
  QString lastOpened_;
  QString lastSaved_;
  QString lastSavedR_;
  // The folder of the file last chosen in any of the file dialogs.
  QString lastFolder_;
};

// The error box on its own, for failures with no window to own them.
void ShowErrorBox(QWidget* parent, const QString& text);

// The steps of the progress dialog's bar: it runs from 0 to this.
inline constexpr int kProgressSteps = 1000;

// The progress dialog "ProgressDialog1" of long work, not yet shown: modal over parent, captioned
// with the application's title, label above a bar of kProgressSteps steps and a Cancel button
// ("Отмена", also Esc). It neither shows, hides nor resets itself as its value changes.
std::unique_ptr<QProgressDialog> MakeProgressDialog(QWidget* parent, const QString& label);

}  // namespace ui
