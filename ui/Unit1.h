// The main window "Многочлены": TForm1 with the components of its form description, and the
// handlers behind its buttons. The handlers run the dialogs, call the calculator and append its
// lines to Memo1; every command itself lives in calc::Calculator. A handler that fails throws; the
// application object shows the error box (see application.h).
#pragma once

#include <memory>
#include <optional>

#include <QFont>
#include <QWidget>

#include "calc/calculator.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

class Dialogs;
class OutputView;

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

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildComponents();
  void ConnectHandler(QPushButton* button, void (TForm1::*handler)());
  void EnableOperations();

  std::unique_ptr<Dialogs> ownDialogs_;
  Dialogs* dialogs_;
  std::optional<calc::Calculator> Calc;
};

}  // namespace ui
