// A literal model of the output area's text for checking the fast one: the whole text in one
// string, places as byte offsets into it, every step of the history as what it removed and what
// it inserted. The rules it keeps: a line the program appends goes below everything (into the
// first line while the text is still empty, which also ends the history); a run of typing at the
// place the last typing ended is one step until the cursor moves; a new edit ends what could be
// redone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

class ReferenceTextBox {
 public:
  const std::string& Text() const { return text_; }

  void AppendLine(const std::string& line);
  // Replaces [from, to) (offsets, either order) by text; returns the offset after it.
  std::size_t Replace(std::size_t from, std::size_t to, const std::string& text, bool typing);
  void CursorMoved() { typing_ = false; }
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  void Undo();
  void Redo();

 private:
  struct Step {
    std::size_t at;
    std::string removed;
    std::string inserted;
  };
  std::string text_;
  std::vector<Step> undo_;
  std::vector<Step> redo_;
  bool typing_ = false;
};

}  // namespace testing_support
