#include "ui/Unit1.h"

#include <string>
#include <string_view>
#include <vector>

#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/long_work.h"
#include "ui/output_view.h"

namespace ui {

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Paths go to the calculator in the file system's own encoding.
std::string ToPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Appends the calculator's lines at the end of the output area.
class MemoOutput : public poly::TextOutput {
 public:
  explicit MemoOutput(OutputView& memo) : memo_(memo) {}
  void AppendLine(std::string_view line) override { memo_.AppendLine(FromUtf8(line)); }

 private:
  OutputView& memo_;
};

// The lines a command writes off the window's thread, kept for Memo1 until it has ended.
class LineBuffer : public poly::TextOutput {
 public:
  void AppendLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Raises a flag for the length of a scope, also when the work in it fails.
class ScopedFlag {
 public:
  explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;
  ~ScopedFlag() { flag_ = false; }

 private:
  bool& flag_;
};

// The wait cursor for the length of a scope, also when the work in it fails.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

constexpr int kFontPixelSize = 11;

QFont SizedFont(const QString& family, int stretch) {
  QFont font(family);
  font.setPixelSize(kFontPixelSize);
  font.setStretch(stretch);
  return font;
}

bool ButtonCaptionFits(const QPushButton& button, const QFontMetrics& metrics) {
  // The caption must clear the style's frame on both sides and its button margin.
  const QStyle* style = button.style();
  const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
  const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button);
  return metrics.horizontalAdvance(button.text()) + 2 * frame + margin <= button.width() &&
         metrics.height() + 2 * frame <= button.height();
}

bool LabelCaptionFits(const QLabel& label, const QFontMetrics& metrics) {
  const QRect contents = label.contentsRect();
  return metrics.horizontalAdvance(label.text()) <= contents.width() &&
         metrics.height() <= contents.height();
}

bool FieldTextFits(const QLineEdit& field, const QFontMetrics& metrics) {
  // The frame and the text margins of a line edit take about four pixels on each side.
  const int room = field.width() - 8;
  return metrics.horizontalAdvance(field.text()) <= room && metrics.height() <= field.height() - 4;
}

bool CaptionsFitWith(const QWidget& form, const QFont& font) {
  const QFontMetrics metrics(font);
  for (const QPushButton* button : form.findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    if (!ButtonCaptionFits(*button, metrics)) return false;
  }
  for (const QLabel* label : form.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (!LabelCaptionFits(*label, metrics)) return false;
  }
  for (const QLineEdit* field : form.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
    if (!FieldTextFits(*field, metrics)) return false;
  }
  return true;
}

}  // namespace

bool CaptionsFit(const QWidget& form) { return CaptionsFitWith(form, form.font()); }

QFont FormFont(const QWidget& form) {
  QStringList families;
  const QString original = QString::fromLatin1("MS Sans Serif");
  if (QFontDatabase::families().contains(original)) families << original;
  families << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  // Wide sans-serif faces need a narrower cut to fit the captions the window was drawn for: the
  // face's own condensed cut first, then narrower still.
  QFont last;
  for (const QString& family : families) {
    for (const int stretch : {100, 87, 84, 81, 78, 75}) {
      last = SizedFont(family, stretch);
      if (CaptionsFitWith(form, last)) return last;
    }
  }
  return last;
}

TForm1::TForm1(Dialogs* dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  setObjectName(QString::fromLatin1("Form1"));
  setWindowTitle(QString::fromUtf8("Многочлены"));
  BuildComponents();
  if (dialogs_ == nullptr) {
    ownDialogs_ = std::make_unique<QtDialogs>(this);
    dialogs_ = ownDialogs_.get();
  }
  setFont(FormFont(*this));
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildComponents() {
  // The client area is fixed by the form description; the frame around it is the window
  // manager's. move() places the frame, as the description's position does.
  resize(820, 273);
  move(271, 172);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  Label1 = new QLabel(QString::fromUtf8("Переменная"), this);
  Label1->setObjectName(QString::fromLatin1("Label1"));
  Label1->setGeometry(16, 32, 64, 13);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Memo1 = new OutputView(this);
  Memo1->setObjectName(QString::fromLatin1("Memo1"));
  Memo1->setGeometry(272, 32, 513, 89);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  const auto makeField = [this](const char* name, const char* text, QRect geometry) {
    auto* field = new QLineEdit(QString::fromUtf8(text), this);
    field->setObjectName(QString::fromLatin1(name));
    field->setGeometry(geometry);
    return field;
  };
  const auto makeButton = [this](const char* name, const char* caption, QRect geometry) {
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    // No button answers Enter or Esc on its own.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
  };

  Edit1 = makeField("Edit1", "x", QRect(88, 32, 41, 21));
  Button1 = makeButton("Button1", "Изменить", QRect(152, 32, 75, 25));
  Button2 = makeButton("Button2", "Открыть файл", QRect(24, 88, 89, 25));
  Button3 = makeButton("Button3", "Создать файл", QRect(136, 88, 89, 25));
  Button4 = makeButton("Button4", "Сравнение", QRect(280, 144, 75, 25));
  Button5 = makeButton("Button5", "Значение в точке", QRect(480, 144, 107, 25));
  Edit2 = makeField("Edit2", "0", QRect(600, 144, 57, 21));
  Button6 = makeButton("Button6", "Производная", QRect(280, 184, 75, 25));
  Button7 = makeButton("Button7", "Сумма", QRect(280, 224, 75, 25));
  Button8 = makeButton("Button8", "Квадрат", QRect(376, 144, 75, 25));
  Button9 = makeButton("Button9", "P(x+1)-P(x)", QRect(376, 184, 75, 25));

  for (QWidget* operation : {static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5),
                             static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Button6),
                             static_cast<QWidget*>(Button7), static_cast<QWidget*>(Button8),
                             static_cast<QWidget*>(Button9)}) {
    operation->setEnabled(false);
  }

  const QWidget* const order[] = {Memo1,   Edit1, Button1, Button2, Button3, Button4,
                                  Button5, Edit2, Button6, Button7, Button8, Button9};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  }
  Memo1->setFocus();

  ConnectHandler(Button1, &TForm1::Button1Click);
  ConnectHandler(Button2, &TForm1::Button2Click);
  ConnectHandler(Button3, &TForm1::Button3Click);
  ConnectHandler(Button4, &TForm1::Button4Click);
  ConnectHandler(Button5, &TForm1::Button5Click);
  ConnectHandler(Button6, &TForm1::Button6Click);
  ConnectHandler(Button7, &TForm1::Button7Click);
  ConnectHandler(Button8, &TForm1::Button8Click);
  ConnectHandler(Button9, &TForm1::Button9Click);
}

void TForm1::ConnectHandler(QPushButton* button, void (TForm1::*handler)()) {
  // The handler runs as a command of the application object, so its failure is caught in notify
  // and never unwinds through the button's signal. After FormClose there is no state left to
  // work on, so a click still on its way then does nothing; nor does one that reaches the window
  // while a long command works on the state.
  connect(button, &QPushButton::clicked, this, [this, handler] {
    Application::RunCommand(this, [this, handler] {
      if (Calc && !busy_) (this->*handler)();
    });
  });
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The state must outlive the command working on it.
  if (busy_) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

void TForm1::RunLong(const char* label, const LongCommand& command) {
  const WaitCursor wait;
  LineBuffer lines;
  calc::Calculator& calculator = *Calc;
  {
    const ScopedFlag busy(busy_);
    RunLongWork(*this, *dialogs_, QString::fromUtf8(label), longWork_,
                [&](poly::Progress* progress) { command(calculator, lines, progress); });
  }
  MemoOutput out(*Memo1);
  for (const std::string& line : lines.lines) out.AppendLine(line);
}

void TForm1::FormCreate() { Calc.emplace(); }

void TForm1::FormClose() { Calc.reset(); }

void TForm1::Button1Click() { Calc->ChangeLetter(ToUtf8(Edit1->text())); }

void TForm1::Button2Click() {
  const std::optional<QString> fileP =
      dialogs_->OpenFile(QString::fromUtf8("Файл с многочленом P"));
  if (!fileP) return;
  const std::optional<QString> fileQ =
      dialogs_->OpenFile(QString::fromUtf8("Файл с многочленом Q"));
  if (!fileQ) return;
  // A file of millions of terms takes a while to read, and a FIFO or a hung file system may keep
  // the reading in the kernel for as long as they like. The files are read into lists of the
  // reading's own, so a cancelled load leaves it behind and the window goes on at once; only a
  // load that was not cancelled is installed, here on the window's thread.
  const auto files = std::make_shared<std::optional<calc::LoadedFiles>>();
  {
    const WaitCursor wait;
    const ScopedFlag busy(busy_);
    RunLongWork(
        *this, *dialogs_, QString::fromUtf8("Чтение файлов…"), longWork_,
        [files, pathP = ToPath(*fileP), pathQ = ToPath(*fileQ),
         letter = Calc->VarChar()](poly::Progress* progress) {
          files->emplace(calc::Calculator::ReadFiles(pathP, pathQ, letter, progress));
        },
        OnCancel::kAbandon);
  }
  MemoOutput out(*Memo1);
  Calc->InstallFiles(std::move(**files), out);
  EnableOperations();
}

void TForm1::EnableOperations() {
  for (QWidget* operation : {static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5),
                             static_cast<QWidget*>(Button6), static_cast<QWidget*>(Button7),
                             static_cast<QWidget*>(Button8), static_cast<QWidget*>(Button9),
                             static_cast<QWidget*>(Edit2)}) {
    operation->setEnabled(true);
  }
}

void TForm1::Button3Click() {
  const std::optional<QString> file = dialogs_->SaveFile();
  if (file) Calc->CreateRandomFile(ToPath(*file));
}

void TForm1::Button4Click() { dialogs_->ShowMessage(FromUtf8(Calc->CompareMessage())); }

void TForm1::Button5Click() {
  MemoOutput out(*Memo1);
  Calc->Value(ToUtf8(Edit2->text()), out);
}

void TForm1::Button6Click() {
  RunLong("Вычисление производной…",
          [](calc::Calculator& calculator, poly::TextOutput& out, poly::Progress* progress) {
            calculator.Derivative(out, progress);
          });
}

void TForm1::Button7Click() {
  RunLong("Вычисление суммы…", [](calc::Calculator& calculator, poly::TextOutput& out,
                                  poly::Progress* progress) { calculator.Sum(out, progress); });
}

void TForm1::Button8Click() {
  RunLong("Вычисление квадрата…",
          [](calc::Calculator& calculator, poly::TextOutput& out, poly::Progress* progress) {
            calculator.Square(out, progress);
          });
}

void TForm1::Button9Click() {
  RunLong("Вычисление P(x+1)-P(x)…",
          [](calc::Calculator& calculator, poly::TextOutput& out, poly::Progress* progress) {
            calculator.Difference(out, progress);
          });
}

}  // namespace ui
