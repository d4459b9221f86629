#include "ui/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTreeView>

namespace ui {

namespace {

// The name box's completion popup is a window of its own: the dialog's hiding leaves it on screen
// (holding the whole application's mouse and keys), window manager or not, since the dialog lives
// on between questions. It goes with the dialog.
void HideCompletions(QFileDialog* dialog) {
  for (const QCompleter* completer : dialog->findChildren<QCompleter*>()) {
    if (completer->popup() != nullptr) completer->popup()->hide();
  }
}

// The name box shows a remembered name selected, as platform dialogs show it, so typing a new
// name replaces it instead of running on after it.
void SelectName(QFileDialog* dialog) {
  auto* name = dialog->findChild<QLineEdit*>(QString::fromLatin1("fileNameEdit"));
  if (name != nullptr) name->selectAll();
}

// The detail view's name column takes the room the others leave; those fit their contents.
void FitColumns(QFileDialog* dialog) {
  auto* details = dialog->findChild<QTreeView*>(QString::fromLatin1("treeView"));
  if (details == nullptr) return;
  QHeaderView* header = details->header();
  header->setStretchLastSection(false);
  for (int column = 0; column < header->count(); ++column) {
    header->setSectionResizeMode(
        column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  }
}

// Runs dialog with last in its name box, selected; the first time, in folder (if any) with an
// empty name box. A choice becomes the new last and its folder the new folder.
std::optional<QString> RunFileDialog(QFileDialog* dialog, QString& last, QString* folder = nullptr,
                                     bool lastInFolder = false) {
  if (!last.isEmpty() &&
      (folder == nullptr || !lastInFolder || QFileInfo(last).absolutePath() == *folder)) {
    dialog->selectFile(last);
  } else if (folder != nullptr && !folder->isEmpty()) {
    dialog->setDirectory(*folder);
    dialog->selectFile(QString());
  }
  SelectName(dialog);
  const int result = dialog->exec();
  HideCompletions(dialog);
  if (result != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  last = chosen.first();
  if (folder != nullptr) *folder = QFileInfo(last).absolutePath();
  return last;
}

QFileDialog* MakeFileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(QString::fromLatin1(name));
  // Qt's own dialog everywhere, so every platform gets the same name box and the same rules.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(mode);
  dialog->setSizeGripEnabled(true);
  FitColumns(dialog);
  return dialog;
}

// A message box is as wide as its text; the title bar over it needs room for the title too,
// beside the window manager's buttons, or it shows the title cut.
void MakeRoomForTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
  const int buttons = 4 * box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
  const int needed = metrics.horizontalAdvance(box.windowTitle()) + buttons;
  grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// A box captioned with the application's title and one OK that answers Enter and Esc alike.
void RunBox(QWidget* parent, QMessageBox::Icon icon, const QString& text, bool centreOnScreen) {
  QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::NoButton, parent);
  QPushButton* ok = box.addButton(QMessageBox::Ok);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  MakeRoomForTitle(box);
  if (centreOnScreen) {
    box.adjustSize();
    const QScreen* screen =
        box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) box.move(screen->geometry().center() - box.rect().center());
  }
  box.exec();
}

}  // namespace

std::optional<QString> Dialogs::SaveImageFile(QWidget* parent) {
  QFileDialog* dialog = MakeFileDialog(parent, "SaveImageDialog1", QFileDialog::AcceptSave);
  const std::unique_ptr<QFileDialog> owner(dialog);
  dialog->setWindowTitle(QString::fromUtf8("Сохранить изображение"));
  dialog->setNameFilters(
      {QString::fromUtf8("Изображение PNG (*.png)"), QString::fromUtf8("Изображение SVG (*.svg)")});
  dialog->setDefaultSuffix(QString::fromLatin1("png"));
  // The suffix follows the filter chosen, so the format does too.
  QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
    dialog->setDefaultSuffix(
        QString::fromLatin1(filter.contains(QLatin1String("svg")) ? "svg" : "png"));
  });
  QString last;
  return RunFileDialog(dialog, last);
}

std::optional<TypedPolys> Dialogs::TypePolys(QWidget* parent, char32_t letter) {
  return TypedInputDialog::Ask(parent, letter);
}

QString ApplicationTitle() { return QGuiApplication::applicationDisplayName(); }

QtDialogs::QtDialogs(QWidget* parent)
    : parent_(parent),
      openDialog_(MakeFileDialog(parent, "OpenDialog1", QFileDialog::AcceptOpen)),
      saveDialog_(MakeFileDialog(parent, "SaveDialog1", QFileDialog::AcceptSave)),
      saveRDialog_(MakeFileDialog(parent, "SaveRDialog", QFileDialog::AcceptSave)) {
  // A name that does not exist would only read as an empty polynomial; the dialog refuses it.
  openDialog_->setFileMode(QFileDialog::ExistingFile);
  saveDialog_->setFileMode(QFileDialog::AnyFile);
  // The random writer replaces the file whole, so choosing an existing one needs no question.
  saveDialog_->setOption(QFileDialog::DontConfirmOverwrite);
  // R may be saved over the user's own data, so replacing a file takes a yes.
  saveRDialog_->setFileMode(QFileDialog::AnyFile);
  saveRDialog_->setWindowTitle(QString::fromUtf8("Сохранить R"));
}

std::optional<QString> QtDialogs::OpenFile(const QString& title) {
  openDialog_->setWindowTitle(title);
  return RunFileDialog(openDialog_, lastOpened_, &lastFolder_);
}

// The save dialogs open where the user last opened or saved a file: with their own last name
// while that is in the folder, else in the folder with an empty name box.
std::optional<QString> QtDialogs::SaveFile() {
  return RunFileDialog(saveDialog_, lastSaved_, &lastFolder_, /*lastInFolder=*/true);
}

std::optional<QString> QtDialogs::SaveRFile() {
  return RunFileDialog(saveRDialog_, lastSavedR_, &lastFolder_, /*lastInFolder=*/true);
}

void QtDialogs::ShowMessage(const QString& text) {
  RunBox(parent_, QMessageBox::NoIcon, text, /*centreOnScreen=*/true);
}

void QtDialogs::ShowError(const QString& text) { ShowErrorBox(parent_, text); }

void QtDialogs::ShowProgress(QProgressDialog& dialog) { dialog.show(); }

void ShowErrorBox(QWidget* parent, const QString& text) {
  RunBox(parent, QMessageBox::Critical, text, /*centreOnScreen=*/false);
}

std::unique_ptr<QProgressDialog> MakeProgressDialog(QWidget* parent, const QString& label) {
  auto dialog = std::make_unique<QProgressDialog>(label, QString::fromUtf8("Отмена"), 0,
                                                  kProgressSteps, parent);
  dialog->setObjectName(QString::fromLatin1("ProgressDialog1"));
  dialog->setWindowTitle(ApplicationTitle());
  // The window behind takes no input while the work runs on its state.
  dialog->setWindowModality(Qt::WindowModal);
  // Whoever runs the work shows and closes the dialog; reaching the last step does neither.
  dialog->setAutoReset(false);
  dialog->setAutoClose(false);
  return dialog;
}

}  // namespace ui
