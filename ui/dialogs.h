// The questions the window asks the user: the two file dialogs and the two message boxes. The form
// reaches them only through Dialogs, so tests answer them with a double of their own.
#pragma once

#include <optional>

#include <QString>

class QFileDialog;
class QWidget;

namespace ui {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Runs the open-file dialog under title; the chosen path, or nothing when cancelled.
  virtual std::optional<QString> OpenFile(const QString& title) = 0;
  // Runs the save-file dialog; the chosen path, or nothing when cancelled.
  virtual std::optional<QString> SaveFile() = 0;
  // The plain message dialog: no icon, one OK, waits until it is closed.
  virtual void ShowMessage(const QString& text) = 0;
  // The error box for a failure that ended a command.
  virtual void ShowError(const QString& text) = 0;
};

// The application's title, which captions both message boxes.
QString ApplicationTitle();

// The real dialogs. The two file dialogs are made once, as children of parent, and each keeps the
// path chosen in it last, opening with it in its name box.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent);
  QtDialogs(const QtDialogs&) = delete;
  QtDialogs& operator=(const QtDialogs&) = delete;

  std::optional<QString> OpenFile(const QString& title) override;
  std::optional<QString> SaveFile() override;
  void ShowMessage(const QString& text) override;
  void ShowError(const QString& text) override;

  QFileDialog* OpenDialog1() const noexcept { return openDialog_; }
  QFileDialog* SaveDialog1() const noexcept { return saveDialog_; }

 private:
  QWidget* parent_;
  QFileDialog* openDialog_;
  QFileDialog* saveDialog_;
  QString lastOpened_;
  QString lastSaved_;
};

// The error box on its own, for failures with no window to own them.
void ShowErrorBox(QWidget* parent, const QString& text);

}  // namespace ui
