// The dialog "Ввести P и Q": two lines, P and Q, typed in the syntax the program writes its lines
// in (poly/poly_parse.h) with the current letter. Each line is read as it is typed, its mistake
// shown under it with the column and what was expected, and OK is enabled only while both read.
// The dialog only asks: the calculator installs what is typed (TypedPolys::SourceP, SourceQ).
#pragma once

#include <optional>

#include <QDialog>
#include <QString>

#include "calc/calculator.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ui {

// The two lines as typed.
struct TypedPolys {
  QString p;
  QString q;
  // The lines as the calculator reads them, loaded as a pair of files is (Calculator::ReadFiles).
  calc::PolySource SourceP() const { return calc::PolySource::Typed(p.toStdString()); }
  calc::PolySource SourceQ() const { return calc::PolySource::Typed(q.toStdString()); }
};

class TypedInputDialog : public QDialog {
  Q_OBJECT

 public:
  // letter: the variable the lines are read with; start: the lines it opens with.
  explicit TypedInputDialog(char32_t letter, const TypedPolys& start = {},
                            QWidget* parent = nullptr);

  // Runs the dialog modal over parent: the lines once OK is pressed, nothing when cancelled.
  static std::optional<TypedPolys> Ask(QWidget* parent, char32_t letter,
                                       const TypedPolys& start = {});

  TypedPolys Lines() const;

  QLineEdit* EditP;
  QLineEdit* EditQ;
  // The mistake of the line above, "Столбец 7: ожидается число или «x»"; empty while it reads,
  // and while it is empty (then OK stays disabled without a word).
  QLabel* ErrorP;
  QLabel* ErrorQ;
  QPushButton* OkButton;

 private:
  // Reads both lines again and shows what is wrong with them.
  void Check();

  char32_t letter_;
};

}  // namespace ui
