/*
 * Edits one string and records each change as a step that can be reversed. Replace pushes or
 * extends an undo step; Undo and Redo move a step between the two stacks, last first, so its
 * offset fits the text again.
 */
#include "support/reference_text_box.h"

#include <utility>

namespace testing_support {

void ReferenceTextBox::AppendLine(const std::string& line) {
  if (text_.empty()) {
    text_ = line;
    undo_.clear();
    redo_.clear();
    typing_ = false;
  } else {
    text_ += '\n';
    text_ += line;
  }
}

std::size_t ReferenceTextBox::Replace(std::size_t from, std::size_t to, const std::string& text,
                                      bool typing) {
  if (to < from) std::swap(from, to);
  if (from == to && text.empty()) return from;
  redo_.clear();
  // Typing a at 4 and then b at 5 leaves one step holding ab, since 4 + 1 = 5.
  const bool joins = typing && typing_ && from == to && !undo_.empty() &&
                     undo_.back().removed.empty() &&
                     undo_.back().at + undo_.back().inserted.size() == from &&
                     text.find('\n') == std::string::npos;
  const std::string removed = text_.substr(from, to - from);
  text_.replace(from, to - from, text);
  if (joins) {
    undo_.back().inserted += text;
  } else {
    undo_.push_back(Step{from, removed, text});
  }
  typing_ = typing;
  return from + text.size();
}

// Call only when CanUndo() is true; back() on an empty vector is undefined.
void ReferenceTextBox::Undo() {
  Step step = undo_.back();
  undo_.pop_back();
  text_.replace(step.at, step.inserted.size(), step.removed);
  redo_.push_back(step);
  typing_ = false;
}

void ReferenceTextBox::Redo() {
  Step step = redo_.back();
  redo_.pop_back();
  text_.replace(step.at, step.removed.size(), step.inserted);
  undo_.push_back(step);
  typing_ = false;
}

}  // namespace testing_support
