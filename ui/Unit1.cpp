#include "ui/Unit1.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <QAccessibleWidget>
#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include "poly/term_list.h"
#include "rt/version.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/graph/graph_window.h"
#include "ui/long_work.h"
#include "ui/output/context_menu.h"
#include "ui/output/output_view.h"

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
  void AppendLine(std::string_view line) override { memo_.AppendLine(line); }

 private:
  OutputView& memo_;
};

// Lines that are shown otherwise.
class NoOutput : public poly::TextOutput {
 public:
  void AppendLine(std::string_view) override {}
  // A line whose text was taken already is not made again to be dropped.
  void AppendPolyLine(const poly::PolyLine&) override {}
};

// The lines a command writes off the window's thread, measured there for Memo1, which takes them
// over as they are once the command has ended. The calculator writes its lines after its last
// word on stopping, when the state has changed already, so measuring them is never cancelled.
class LineBuffer : public poly::TextOutput {
 public:
  // widths: a copy made on the window's thread, for the command's thread alone from then on.
  explicit LineBuffer(const output::CharWidths& widths) : widths_(widths) {}
  void AppendLine(std::string_view line) override {
    lines.push_back(output::PrepareLine(std::string(line), widths_));
  }
  // A polynomial's line is made as a string and kept as it is, never copied.
  bool TakesText() const noexcept override { return true; }
  void TakePolyLine(poly::PolyLine& line) override {
    lines.push_back(output::PrepareLine(line.TakeText(), widths_));
  }
  std::vector<output::PreparedLine> lines;

 private:
  output::CharWidths widths_;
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

// The window's Progress, each report answered by a test's gate instead.
class GatedProgress : public poly::Progress {
 public:
  GatedProgress(poly::Progress& inner, const TForm1::ProgressGate& gate)
      : inner_(inner), gate_(gate) {}
  bool Continue(double done) override { return gate_(inner_, done); }

 private:
  poly::Progress& inner_;
  const TForm1::ProgressGate& gate_;
};

// The form's client area, which hands its new size to the form.
class ClientArea : public QWidget {
 public:
  ClientArea(QWidget* parent, std::function<void(QSize)> resized)
      : QWidget(parent), resized_(std::move(resized)) {}

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    resized_(event->size());
  }

 private:
  std::function<void(QSize)> resized_;
};

// Assistive tools see the form as the application's window, not as a pane inside one.
QAccessibleInterface* MakeFormInterface(const QString& className, QObject* object) {
  if (className != QLatin1String(TForm1::staticMetaObject.className())) return nullptr;
  auto* form = qobject_cast<TForm1*>(object);
  return form != nullptr ? new QAccessibleWidget(form, QAccessible::Window) : nullptr;
}

void InstallFormAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&MakeFormInterface);
    return true;
  }();
  (void)installed;
}

QString NativePath(const QString& path) { return QDir::toNativeSeparators(path); }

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

bool CaptionsFit(const QWidget& client) { return CaptionsFitWith(client, client.font()); }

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
  InstallFormAccessibility();
  setObjectName(QString::fromLatin1("Form1"));
  setWindowTitle(QString::fromUtf8("Многочлены"));
  BuildComponents();
  if (dialogs_ == nullptr) {
    ownDialogs_ = std::make_unique<QtDialogs>(this);
    dialogs_ = ownDialogs_.get();
  }
  setFont(FormFont(*Client));
  // The bars take their height from the font now set; the client area keeps its own.
  resize(kClientSize.width(),
         MenuBar1->sizeHint().height() + kClientSize.height() + StatusBar1->sizeHint().height());
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildComponents() {
  // The client area is fixed by the form description, the bars above and below it add to the
  // window's height; the frame around it all is the window manager's. move() places the frame,
  // as the description's position does.
  move(271, 172);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setAccessibleName(QString::fromUtf8("Многочлены"));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  MenuBar1 = new QMenuBar(this);
  MenuBar1->setObjectName(QString::fromLatin1("MenuBar1"));
  column->setMenuBar(MenuBar1);
  Client = new ClientArea(this, [this](QSize size) { FollowClientSize(size); });
  Client->setObjectName(QString::fromLatin1("Client"));
  Client->setBackgroundRole(QPalette::Button);
  Client->setAutoFillBackground(true);
  Client->resize(kClientSize);
  column->addWidget(Client, 1);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QString::fromLatin1("StatusBar1"));
  // The form's size is the window's own; a grip would only repeat the frame's.
  StatusBar1->setSizeGripEnabled(false);
  column->addWidget(StatusBar1);
  TermCounts = new QLabel(StatusBar1);
  TermCounts->setObjectName(QString::fromLatin1("TermCounts"));
  StatusBar1->addPermanentWidget(TermCounts);

  QWidget* const client = Client;
  Label1 = new QLabel(QString::fromUtf8("Переменная"), client);
  Label1->setObjectName(QString::fromLatin1("Label1"));
  Label1->setGeometry(16, 32, 64, 13);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Memo1 = new OutputView(client);
  Memo1->setObjectName(QString::fromLatin1("Memo1"));
  Memo1->setGeometry(272, 32, 513, 89);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setAccessibleName(QString::fromUtf8("Вывод"));

  const auto makeField = [client](const char* name, const char* text, QRect geometry) {
    auto* field = new QLineEdit(QString::fromUtf8(text), client);
    field->setObjectName(QString::fromLatin1(name));
    field->setGeometry(geometry);
    return field;
  };
  const auto makeButton = [client](const char* name, const char* caption, QRect geometry) {
    auto* button = new QPushButton(QString::fromUtf8(caption), client);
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

  // Assistive tools name each field: Edit1 after its label, Edit2 after the button it feeds.
  Label1->setBuddy(Edit1);
  Edit2->setAccessibleName(Button5->text());
  output::UseFieldFontInMenu(*Edit1);
  output::UseFieldFontInMenu(*Edit2);

  for (QWidget* operation : {static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5),
                             static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Button6),
                             static_cast<QWidget*>(Button7), static_cast<QWidget*>(Button8),
                             static_cast<QWidget*>(Button9)}) {
    operation->setEnabled(false);
    belowOutput_.emplace_back(operation, operation->geometry());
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

  BuildMenus();
}

void TForm1::BuildMenus() {
  const auto loaded = [this] { return Calc && Calc->Loaded(); };
  const auto always = [] { return true; };

  MenuFile = AddMenu("&Файл", "MenuFile");
  ActionOpen = AddMenuItem(MenuFile, "&Открыть файл…", "ActionOpen", QKeySequence::Open, always,
                           [this] { Button2Click(); });
  ActionCreate = AddMenuItem(MenuFile, "&Создать файл…", "ActionCreate", QKeySequence::New, always,
                             [this] { Button3Click(); });
  ActionSaveR = AddMenuItem(
      MenuFile, "Со&хранить R…", "ActionSaveR", QKeySequence::Save,
      [this] { return Calc && Calc->HasR(); }, [this] { SaveRClick(); }, InOutputMenu::kYes);
  MenuFile->addSeparator();
  // Closing asks the window, which stays while a long command works on its state.
  ActionExit = AddMenuItem(MenuFile, "В&ыход", "ActionExit", QKeySequence::Quit, always,
                           [this] { close(); });

  // The entries act on the output area as they can now, so the menu is made as it opens.
  MenuEdit = AddMenu("&Правка", "MenuEdit");
  connect(MenuEdit, &QMenu::aboutToShow, this, [this] {
    MenuEdit->clear();
    Memo1->AddEditEntries(*MenuEdit);
  });
  Memo1->AddEditEntries(*MenuEdit);

  MenuView = AddMenu("&Вид", "MenuView");
  GraphAction = AddMenuItem(
      MenuView, "&График…", "GraphAction1", QKeySequence(Qt::CTRL | Qt::Key_G), loaded,
      [this] { GraphActionExecute(); }, InOutputMenu::kYes);

  // What the program computes beyond the form's buttons.
  MenuCalc = AddMenu("В&ычисления", "MenuCalc");
  ActionEnterPolys = AddMenuItem(MenuCalc, "&Ввести P и Q…", "ActionEnterPolys", QKeySequence(),
                                 always, [this] { EnterPolysClick(); });
  MenuCalc->addSeparator();
  ActionProduct = AddMenuItem(MenuCalc, "&Произведение P*Q", "ActionProduct", QKeySequence(),
                              loaded, [this] { ProductClick(); });
  MenuCalc->addSeparator();
  ActionRootsP = AddMenuItem(MenuCalc, "Корни &P", "ActionRootsP", QKeySequence(), loaded,
                             [this] { RootsClick('P'); });
  ActionRootsQ = AddMenuItem(MenuCalc, "Корни &Q", "ActionRootsQ", QKeySequence(), loaded,
                             [this] { RootsClick('Q'); });
  ActionRootsR = AddMenuItem(
      MenuCalc, "Корни &R", "ActionRootsR", QKeySequence(), [this] { return Calc && Calc->HasR(); },
      [this] { RootsClick('R'); });

  MenuHelp = AddMenu("&Справка", "MenuHelp");
  ActionAbout = AddMenuItem(MenuHelp, "&О программе", "ActionAbout", QKeySequence(), always,
                            [this] { AboutClick(); });
}

QMenu* TForm1::AddMenu(const char* title, const char* name) {
  auto* menu = new QMenu(QString::fromUtf8(title), MenuBar1);
  menu->setObjectName(QString::fromLatin1(name));
  if (MenuHelp != nullptr) {
    MenuBar1->insertMenu(MenuHelp->menuAction(), menu);
  } else {
    MenuBar1->addMenu(menu);
  }
  return menu;
}

QAction* TForm1::AddMenuItem(QMenu* menu, const char* caption, const char* name,
                             const QKeySequence& key, std::function<bool()> canRun,
                             std::function<void()> command, InOutputMenu inOutputMenu) {
  QAction* action =
      AddWindowAction(caption, name, key, std::move(canRun), std::move(command), inOutputMenu);
  menu->addAction(action);
  return action;
}

QAction* TForm1::AddWindowAction(const char* caption, const char* name, const QKeySequence& key,
                                 std::function<bool()> canRun, std::function<void()> command,
                                 InOutputMenu inOutputMenu) {
  auto* action = new QAction(QString::fromUtf8(caption), this);
  action->setObjectName(QString::fromLatin1(name));
  action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  action->setEnabled(false);
  addAction(action);
  if (inOutputMenu == InOutputMenu::kYes) Memo1->addAction(action);
  // As the buttons' handlers: a command of the application object, and nothing once the state is
  // gone, while a long command works on it, or when the state no longer lets it run (a shortcut
  // may be on its way while the state changes).
  connect(action, &QAction::triggered, this, [this, canRun, command = std::move(command)] {
    Application::RunCommand(this, [this, &canRun, &command] {
      if (Calc && !busy_ && canRun()) command();
    });
    UpdateActions();
  });
  windowActions_.push_back({action, std::move(canRun)});
  return action;
}

void TForm1::UpdateActions() {
  for (const WindowAction& entry : windowActions_) {
    entry.action->setEnabled(Calc.has_value() && entry.canRun());
  }
}

void TForm1::FollowClientSize(QSize size) {
  // Below the form's size everything keeps its place and the client area clips.
  const int dx = std::max(0, size.width() - kClientSize.width());
  const int dy = std::max(0, size.height() - kClientSize.height());
  Memo1->setGeometry(272, 32, 513 + dx, 89 + dy);
  for (const auto& [widget, place] : belowOutput_) widget->setGeometry(place.translated(0, dy));
}

void TForm1::ShowStatus(const QString& text) { StatusBar1->showMessage(text); }

void TForm1::ShowTermCounts() {
  if (!Calc || !Calc->Loaded()) {
    TermCounts->clear();
    return;
  }
  QString text = QString::fromUtf8("Членов: P %1, Q %2")
                     .arg(poly::TermCount(Calc->PolyP()))
                     .arg(poly::TermCount(Calc->PolyQ()));
  if (Calc->HasR()) text += QString::fromUtf8(", R %1").arg(poly::TermCount(Calc->PolyR()));
  TermCounts->setText(text);
}

void TForm1::AboutClick() {
  dialogs_->ShowMessage(
      QString::fromUtf8("%1 %2\n\nКалькулятор многочленов от одной переменной с целыми "
                        "коэффициентами: сравнение, значение в точке, производная, сумма, "
                        "квадрат, разность P(x+1)-P(x) и их график.")
          .arg(ApplicationTitle(), FromUtf8(rt::kVersion)));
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
  LineBuffer lines(Memo1->Widths());
  calc::Calculator& calculator = *Calc;
  {
    const ScopedFlag busy(busy_);
    RunLongWork(*this, *dialogs_, QString::fromUtf8(label), longWork_,
                [&](poly::Progress* progress) {
                  if (progressGate_ && progress != nullptr) {
                    GatedProgress gated(*progress, progressGate_);
                    command(calculator, lines, &gated);
                  } else {
                    command(calculator, lines, progress);
                  }
                });
  }
  for (output::PreparedLine& line : lines.lines) Memo1->AppendLine(std::move(line));
  UpdateActions();
  ShowTermCounts();
}

void TForm1::RunWrite(const char* label, std::string path,
                      std::function<void(poly::Progress*)> write) {
  const WaitCursor wait;
  const ScopedFlag busy(busy_);
  RunLongWork(
      *this, *dialogs_, QString::fromUtf8(label), longWork_,
      [turns = writeTurns_, path = std::move(path), gate = progressGate_,
       write = std::move(write)](poly::Progress* progress) {
        std::optional<GatedProgress> gated;
        if (gate && progress != nullptr) progress = &gated.emplace(*progress, gate);
        // A write of this file left to end on its own may still be at it.
        const WriteTurns::Turn turn(*turns, path, progress);
        write(progress);
      },
      OnCancel::kAbandon);
}

void TForm1::FormCreate() {
  Calc.emplace();
  UpdateActions();
}

void TForm1::FormClose() {
  if (graph_ != nullptr) graph_->close();
  Calc.reset();
  UpdateActions();
}

void TForm1::Button1Click() {
  Calc->ChangeLetter(ToUtf8(Edit1->text()));
  if (graph_ != nullptr) graph_->SetLetter(Calc->VarChar());
  const char32_t letter = Calc->VarChar();
  ShowStatus(QString::fromUtf8("Буква переменной: %1").arg(QString::fromUcs4(&letter, 1)));
}

void TForm1::Button2Click() {
  const std::optional<QString> fileP =
      dialogs_->OpenFile(QString::fromUtf8("Файл с многочленом P"));
  if (!fileP) return;
  const std::optional<QString> fileQ =
      dialogs_->OpenFile(QString::fromUtf8("Файл с многочленом Q"));
  if (!fileQ) return;
  LoadFiles(*fileP, *fileQ);
}

void TForm1::LoadFiles(const QString& fileP, const QString& fileQ) {
  LoadSources(calc::PolySource(ToPath(fileP)), calc::PolySource(ToPath(fileQ)));
}

void TForm1::EnterPolysClick() {
  const std::optional<TypedPolys> typed = dialogs_->TypePolys(this, Calc->VarChar());
  if (typed) LoadSources(typed->SourceP(), typed->SourceQ());
}

void TForm1::LoadSources(const calc::PolySource& sourceP, const calc::PolySource& sourceQ) {
  // A file of millions of terms takes a while to read, and a FIFO or a hung file system may keep
  // the reading in the kernel for as long as they like. The files are read into lists of the
  // reading's own, and their lines measured for Memo1 there too, so a cancelled load leaves it
  // behind and the window goes on at once; only a load that was not cancelled is installed, here
  // on the window's thread.
  struct Load {
    explicit Load(const output::CharWidths& widths) : lines(widths) {}
    std::optional<calc::LoadedFiles> files;
    LineBuffer lines;
  };
  const auto load = std::make_shared<Load>(Memo1->Widths());
  {
    const WaitCursor wait;
    const ScopedFlag busy(busy_);
    RunLongWork(
        *this, *dialogs_, QString::fromUtf8("Чтение файлов…"), longWork_,
        [load, sourceP, sourceQ, letter = Calc->VarChar()](poly::Progress* progress) {
          load->files.emplace(calc::Calculator::ReadFiles(sourceP, sourceQ, letter, progress,
                                                          poly::PolyLine::Making::kString));
          load->lines.TakePolyLine(*load->files->lineP);
          load->lines.TakePolyLine(*load->files->lineQ);
        },
        OnCancel::kAbandon);
  }
  // The lines are measured already; the calculator's own copy of them has nowhere else to go.
  NoOutput measured;
  Calc->InstallFiles(std::move(*load->files), measured);
  for (output::PreparedLine& line : load->lines.lines) Memo1->AppendLine(std::move(line));
  EnableOperations();
  UpdateActions();
  ShowTermCounts();
  FollowGraph();
}

void TForm1::EnableOperations() {
  for (QWidget* operation : {static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5),
                             static_cast<QWidget*>(Button6), static_cast<QWidget*>(Button7),
                             static_cast<QWidget*>(Button8), static_cast<QWidget*>(Button9),
                             static_cast<QWidget*>(Edit2)}) {
    operation->setEnabled(true);
  }
}

void TForm1::FollowGraph() {
  if (graph_ == nullptr) return;
  graphStale_ = !graph_->isVisible();
  if (!graphStale_) graph_->Follow(*Calc);
}

void TForm1::GraphActionExecute() {
  if (graph_ == nullptr) {
    graph_ = new graph::GraphWindow(*dialogs_, this);
    graphStale_ = true;
  }
  if (graphStale_) {
    graph_->Follow(*Calc);
    graphStale_ = false;
  }
  graph_->show();
  graph_->raise();
  graph_->activateWindow();
}

void TForm1::Button3Click() {
  const std::optional<QString> file = dialogs_->SaveFile();
  if (!file) return;
  // A FIFO or a hung file system may keep the writing in the kernel for as long as they like.
  const std::string path = ToPath(*file);
  RunWrite("Создание файла…", path, [path](poly::Progress* progress) {
    calc::Calculator::CreateRandomFile(path, progress);
  });
  ShowStatus(QString::fromUtf8("Создан файл %1").arg(NativePath(*file)));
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
  FollowGraph();
}

void TForm1::Button7Click() {
  RunLong("Вычисление суммы…", [](calc::Calculator& calculator, poly::TextOutput& out,
                                  poly::Progress* progress) { calculator.Sum(out, progress); });
  FollowGraph();
}

void TForm1::Button8Click() {
  RunLong("Вычисление квадрата…",
          [](calc::Calculator& calculator, poly::TextOutput& out, poly::Progress* progress) {
            calculator.Square(out, progress);
          });
  FollowGraph();
}

void TForm1::ProductClick() {
  RunLong("Вычисление произведения…",
          [](calc::Calculator& calculator, poly::TextOutput& out, poly::Progress* progress) {
            calculator.Product(out, progress);
          });
  FollowGraph();
}

void TForm1::RootsClick(char which) {
  // The isolation of a high degree takes seconds; the lines come only once every root is known.
  RunLong("Поиск корней…",
          [which](calc::Calculator& calculator, poly::TextOutput& out, poly::Progress* progress) {
            calculator.Roots(which, out, progress);
          });
}

void TForm1::Button9Click() {
  RunLong("Вычисление P(x+1)-P(x)…",
          [](calc::Calculator& calculator, poly::TextOutput& out, poly::Progress* progress) {
            calculator.Difference(out, progress);
          });
  FollowGraph();
}

void TForm1::SaveRClick() {
  if (!Calc->HasR()) return;
  const std::optional<QString> file = dialogs_->SaveRFile();
  if (!file) return;
  // R of millions of terms takes a while to write, and a FIFO waits for its reader. The save
  // holds R with the calculator, so a cancelled one left behind still has the list it writes
  // while the window goes on, and may replace R.
  const std::string path = ToPath(*file);
  RunWrite("Сохранение R…", path, [r = Calc->ShareR(), path](poly::Progress* progress) {
    calc::Calculator::SaveSharedR(path, r, progress);
  });
  ShowStatus(QString::fromUtf8("R сохранён в %1").arg(NativePath(*file)));
}

}  // namespace ui
