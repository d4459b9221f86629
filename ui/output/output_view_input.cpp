// The output area's input: keys (with the editing shortcuts it keeps from the window), the mouse,
// the context menu and the input method.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include "ui/output/context_menu.h"
#include "ui/output/output_view.h"

namespace ui {

namespace {

// Ctrl+Y and Ctrl+Shift+Z work whatever the platform's own redo key is. Both event and
// keyPressEvent ask here, so the keys claimed from the window are the keys acted on.
bool IsRedo(const QKeyEvent* event) {
  const QKeyCombination key = event->keyCombination();
  return event->matches(QKeySequence::Redo) ||
         key == QKeyCombination(Qt::ControlModifier, Qt::Key_Y) ||
         key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
}

// Keys such as Tab, Escape and Backspace carry a control character as their text, and a bare Shift
// carries none; both are refused. Only the first character is looked at.
bool IsPrintable(const QKeyEvent* event) {
  const QString text = event->text();
  return !text.isEmpty() && text.at(0).category() != QChar::Other_Control &&
         !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
}

}  // namespace

bool OutputView::event(QEvent* event) {
  // The editing keys belong to the box while it has the focus, before any shortcut of the window.
  if (event->type() == QEvent::ShortcutOverride) {
    // Qt sends ShortcutOverride as a QKeyEvent. Accepting it makes Qt deliver the key as an
    // ordinary press, which keyPressEvent then handles, instead of firing a shortcut.
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Undo) || IsRedo(key) || key->matches(QKeySequence::Copy) ||
        key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste) ||
        key->matches(QKeySequence::SelectAll) || IsPrintable(key)) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

// The first matching branch wins, so the order matters: tests that ignore modifiers, such as those
// for Backspace and Delete, stand after the standard combinations they would swallow.
void OutputView::keyPressEvent(QKeyEvent* event) {
  const auto lineEnd = [this](std::int64_t line) { return model_.Line(line).Size(); };
  const auto verticalMove = [this](std::int64_t lines, bool keepAnchor) {
    if (preferredX_ < 0) preferredX_ = ColumnX(cursor_);
    // Moves past either end stop at the first or last line, so a page down near the end lands on
    // the last line.
    const std::int64_t line =
        std::clamp<std::int64_t>(cursor_.line + lines, 0, model_.LineCount() - 1);
    const output::TextLine& text = model_.Line(line);
    std::int64_t column = model_.ColumnAtX(line, preferredX_);
    if (column < text.Size()) {
      const std::int64_t left = ColumnX({line, column});
      const std::int64_t next = text.Next(column);
      // Picks the nearer edge of the character: for one from 40 to 50, x 46 goes after it and x 45
      // stays before it.
      if (preferredX_ - left > (ColumnX({line, next}) - left) / 2) column = next;
    }
    MoveCursor({line, column}, keepAnchor, /*keepPreferredX=*/true);
  };
  // One branch serves both the moving key and its selecting twin; the second match, passed as
  // keepAnchor, tells them apart.
  const auto matches = [event](QKeySequence::StandardKey move, QKeySequence::StandardKey select) {
    return event->matches(move) || event->matches(select);
  };

  if (event->matches(QKeySequence::Undo)) {
    undo();
  } else if (IsRedo(event)) {
    redo();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::Cut)) {
    cut();
  } else if (event->matches(QKeySequence::Paste)) {
    paste();
  } else if (matches(QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord)) {
    MoveCursor(model_.WordForward(cursor_), event->matches(QKeySequence::SelectNextWord));
  } else if (matches(QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord)) {
    MoveCursor(model_.WordBackward(cursor_), event->matches(QKeySequence::SelectPreviousWord));
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    // With a selection, that goes instead of the word. cursor_ is one end of the range either way,
    // and Edit accepts the ends in any order.
    Edit(HasSelection() ? anchor_ : model_.WordBackward(cursor_), cursor_, std::string(), false);
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    Edit(HasSelection() ? anchor_ : model_.WordForward(cursor_), cursor_, std::string(), false);
  } else if (matches(QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar)) {
    MoveCursor(model_.Forward(cursor_), event->matches(QKeySequence::SelectNextChar));
  } else if (matches(QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar)) {
    MoveCursor(model_.Backward(cursor_), event->matches(QKeySequence::SelectPreviousChar));
  } else if (matches(QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine)) {
    verticalMove(1, event->matches(QKeySequence::SelectNextLine));
  } else if (matches(QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine)) {
    verticalMove(-1, event->matches(QKeySequence::SelectPreviousLine));
  } else if (matches(QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage)) {
    verticalMove(VisibleLines(), event->matches(QKeySequence::SelectNextPage));
  } else if (matches(QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage)) {
    verticalMove(-VisibleLines(), event->matches(QKeySequence::SelectPreviousPage));
  } else if (matches(QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine)) {
    MoveCursor({cursor_.line, 0}, event->matches(QKeySequence::SelectStartOfLine));
  } else if (matches(QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine)) {
    MoveCursor({cursor_.line, lineEnd(cursor_.line)},
               event->matches(QKeySequence::SelectEndOfLine));
  } else if (matches(QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument)) {
    MoveCursor({0, 0}, event->matches(QKeySequence::SelectStartOfDocument));
  } else if (matches(QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument)) {
    MoveCursor(model_.End(), event->matches(QKeySequence::SelectEndOfDocument));
  } else if (event->key() == Qt::Key_Backspace) {
    // Tests the key alone, so modifiers do not matter here; combinations bound to deleting a word
    // were taken above.
    Edit(HasSelection() ? anchor_ : model_.Backward(cursor_), cursor_, std::string(), false);
  } else if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Delete) {
    Edit(HasSelection() ? anchor_ : model_.Forward(cursor_), cursor_, std::string(), false);
  } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Return's own text is a control character that IsPrintable refuses, so the line feed is given
    // here, unmerged.
    Edit(anchor_, cursor_, "\n", false);
  } else if (IsPrintable(event)) {
    // Typed characters in a row undo together, as in the desktop's edit boxes.
    Edit(anchor_, cursor_, ToUtf8(event->text()), /*merge=*/!HasSelection());
  } else {
    // Returns before accept, leaving the base class to decide whether the key goes on to the
    // parent.
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
}

void OutputView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    // The primary selection goes where the middle button points, as elsewhere on such desktops.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    // Dropping the anchor here makes the paste an insertion at the pointer; otherwise InsertText
    // would replace whatever was selected.
    MoveCursor(PositionAt(event->position().toPoint()), false);
    if (!text.isEmpty()) InsertText(text);
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  // Must be set before MoveCursor, whose SelectionChanged would otherwise offer the selection at
  // each step of the drag.
  selecting_ = true;
  MoveCursor(PositionAt(event->position().toPoint()),
             (event->modifiers() & Qt::ShiftModifier) != 0);
}

void OutputView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    MoveCursor(PositionAt(event->position().toPoint()), /*keepAnchor=*/true);
  }
}

void OutputView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    return;  // its press pasted already
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  // Clears the flag, then offers the finished selection directly, as assistive tools were already
  // told of it during the drag.
  selecting_ = false;
  OfferSelection();
}

// Qt delivers the second press of a double click here and not to mousePressEvent, so selecting_
// stays false; the release that follows offers the word.
void OutputView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Position at = PositionAt(event->position().toPoint());
  const output::TextLine& line = model_.Line(at.line);
  std::int64_t from = at.column;
  std::int64_t to = at.column;
  // Grows both ways from the clicked place: in "ab cd_1;" a click at column 4 gives columns 3 to
  // 7. Looking left first also finds the word when the click rounded to just after its last
  // character. Between two characters that are no word parts, the selection stays empty.
  while (from > 0 && output::IsWordPart(line.CharAt(line.Previous(from))))
    from = line.Previous(from);
  while (to < line.Size() && output::IsWordPart(line.CharAt(to))) to = line.Next(to);
  SetSelection({at.line, from}, {at.line, to});
}

void OutputView::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu = CreateContextMenu();
  // exec returns once the menu has closed, so the menu outlives the action chosen in it and is
  // destroyed right after.
  menu->exec(event->globalPos());
}

std::unique_ptr<QMenu> OutputView::CreateContextMenu() {
  // The view is the parent and the pointer the owner. Deleting the menu takes it off the parent's
  // list, so it is not deleted twice as long as the pointer goes before the view.
  auto menu = std::make_unique<QMenu>(this);
  menu->setObjectName(QString::fromLatin1("qt_edit_menu"));
  // A menu is a window of its own and takes no font from its owner unless given it.
  menu->setFont(font());
  AddEditEntries(*menu);
  output::AddOwnActions(*menu, *this);
  return menu;
}

void OutputView::AddEditEntries(QMenu& menu) {
  output::EditActions can;
  can.undo = model_.CanUndo();
  can.redo = model_.CanRedo();
  can.cut = can.copy = can.remove = HasSelection();
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  // Mirrors paste, which does nothing with empty text; a clipboard without data counts as nothing
  // to paste.
  can.paste = pasted != nullptr && pasted->hasText() && !pasted->text().isEmpty();
  can.selectAll = !model_.Empty() && !AllSelected();
  // The menu may hold actions already, so the entries are found from here: with two present, the
  // entry of index 0 is action 2. The constants must match the order in which
  // output::AddEditEntries adds them.
  const qsizetype first = menu.actions().size();
  output::AddEditEntries(menu, can);
  const auto entry = [&menu, first](int index) { return menu.actions().at(first + index); };
  // With this as the context object, Qt drops the connections when the view goes, even if the menu
  // lives on.
  QObject::connect(entry(output::kUndoEntry), &QAction::triggered, this, &OutputView::undo);
  QObject::connect(entry(output::kRedoEntry), &QAction::triggered, this, &OutputView::redo);
  QObject::connect(entry(output::kCutEntry), &QAction::triggered, this, &OutputView::cut);
  QObject::connect(entry(output::kCopyEntry), &QAction::triggered, this, &OutputView::copy);
  QObject::connect(entry(output::kPasteEntry), &QAction::triggered, this, &OutputView::paste);
  QObject::connect(entry(output::kDeleteEntry), &QAction::triggered, this,
                   &OutputView::deleteSelection);
  QObject::connect(entry(output::kSelectAllEntry), &QAction::triggered, this,
                   &OutputView::selectAll);
}

void OutputView::inputMethodEvent(QInputMethodEvent* event) {
  // A commit replaces the selection and is an undo step apart from typed keys, since InsertText
  // does not merge.
  if (!event->commitString().isEmpty()) InsertText(event->commitString());
  event->accept();
}

QVariant OutputView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle: {
      QRect rect = CharacterRect(cursor_);
      // CharacterRect is as wide as the character; the input method is given just the caret's
      // place at its left edge.
      rect.setWidth(1);
      return rect;
    }
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace ui
