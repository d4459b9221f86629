/*
 * Builds a modal form with two polynomial lines and gives back their raw text, not parsed lists.
 * Each edit of either line runs both through the parser again, and the outcome drives the two
 * error labels and the OK button together. Ask wraps the whole life of the dialog: build, run,
 * read the lines, destroy.
 */
#include "ui/typed_input_dialog.h"

#include <limits>
#include <string>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "poly/poly_parse.h"
#include "poly/term_list.h"
#include "rt/errors.h"
#include "rt/utf8.h"

namespace ui {

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// A letter that AppendUtf8 refuses is shown as the replacement character U+FFFD.
QString LetterText(char32_t letter) {
  std::string utf8;
  if (!rt::AppendUtf8(utf8, letter)) rt::AppendUtf8(utf8, U'\uFFFD');
  return QString::fromStdString(utf8);
}

// What is wrong with text as a polynomial, or nothing. An empty line is not yet a mistake: the
// user has typed nothing to point at.
std::optional<QString> Mistake(const QString& text, char32_t letter) {
  // The result has three states: nullopt means the line parses, a filled text is the parser's
  // message, and an empty text means not acceptable yet but nothing to show.
  if (text.isEmpty()) return QString();
  try {
    // The parsed list is not used here; what matters is whether ParsePoly throws.
    const poly::PolyGuard list;
    poly::ParsePoly(text.toStdString(), letter, list.Get());
    return std::nullopt;
  } catch (const rt::Error& failure) {
    return QString::fromUtf8(failure.what());
  }
}

QLabel* MakeErrorLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0xB0, 0x00, 0x00));
  label->setPalette(palette);
  // Plain text keeps Qt from taking characters such as < in a message for markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // The line keeps its room while it is empty, so the dialog does not jump as mistakes come and go.
  label->setMinimumHeight(label->fontMetrics().height());
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, const QString& text,
                    const QString& example) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  // A line copied from the output area may be far longer than a line edit takes by default, and
  // one cut short would be another polynomial.
  edit->setMaxLength(std::numeric_limits<int>::max());
  // The limit must be raised before this call, because setText cuts the text to the current
  // maximum length.
  edit->setText(text);
  edit->setPlaceholderText(example);
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 48);
  return edit;
}

}  // namespace

TypedInputDialog::TypedInputDialog(char32_t letter, const TypedPolys& start, QWidget* parent)
    : QDialog(parent), letter_(letter) {
  setObjectName(QString::fromLatin1("TypedInputDialog"));
  setWindowTitle(U("Ввести P и Q"));
  const QString x = LetterText(letter);
  // arg replaces every %1 at once, so with the letter x the hint reads 3*x^2-5*x+7.
  EditP = MakeEdit(this, "EditP", start.p, U("3*%1^2-5*%1+7").arg(x));
  EditQ = MakeEdit(this, "EditQ", start.q, U("%1^3-%1+1").arg(x));
  ErrorP = MakeErrorLabel(this, "ErrorP");
  ErrorQ = MakeErrorLabel(this, "ErrorQ");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OkButton = buttons->button(QDialogButtonBox::Ok);

  auto* labelP = new QLabel(U("&P ="), this);
  // The buddy makes the & in the label work: Alt+P moves the focus to this line.
  labelP->setBuddy(EditP);
  auto* labelQ = new QLabel(U("&Q ="), this);
  labelQ->setBuddy(EditQ);
  auto* layout = new QGridLayout(this);
  layout->addWidget(labelP, 0, 0);
  layout->addWidget(EditP, 0, 1);
  layout->addWidget(ErrorP, 1, 1);
  layout->addWidget(labelQ, 2, 0);
  layout->addWidget(EditQ, 2, 1);
  layout->addWidget(ErrorQ, 3, 1);
  layout->addWidget(buttons, 4, 0, 1, 2);

  connect(EditP, &QLineEdit::textChanged, this, &TypedInputDialog::Check);
  connect(EditQ, &QLineEdit::textChanged, this, &TypedInputDialog::Check);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The starting texts were set before the signals were connected, so the first check is made by
  // hand. It needs both labels and OkButton to exist already.
  Check();
}

void TypedInputDialog::Check() {
  const std::optional<QString> mistakeP = Mistake(EditP->text(), letter_);
  const std::optional<QString> mistakeQ = Mistake(EditQ->text(), letter_);
  ErrorP->setText(mistakeP.value_or(QString()));
  ErrorQ->setText(mistakeQ.value_or(QString()));
  // This tests whether a mistake is present, not its text: with P empty and Q valid, both labels
  // are blank and OK is still disabled.
  OkButton->setEnabled(!mistakeP && !mistakeQ);
}

TypedPolys TypedInputDialog::Lines() const { return TypedPolys{EditP->text(), EditQ->text()}; }

std::optional<TypedPolys> TypedInputDialog::Ask(QWidget* parent, char32_t letter,
                                                const TypedPolys& start) {
  TypedInputDialog dialog(letter, start, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Lines();
}

}  // namespace ui
