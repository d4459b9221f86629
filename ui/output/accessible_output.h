// The output area as assistive tools see it: an editable multi-line text with the caret, the
// selection and the text around any offset, all answered from the model (offsets in UTF-16 units
// of the whole text, line feeds counting one) without building the whole text; and the events
// that tell those tools the text, the caret or the selection changed.
#pragma once

#include <cstdint>
#include <string_view>

class QAccessibleEvent;

namespace ui {
class OutputView;
}

namespace ui::output {

// Registers the interface factory for the output area; once per process, later calls do nothing.
void InstallAccessibility();

// True while some assistive tool listens (or a sink is set); the events below cost something only
// then.
bool AccessibilityListening();

// Where the events below also go, besides Qt's accessibility (which drops them while no assistive
// tool is attached); null for none. For tests that look at them.
using AccessibilityEventSink = void (*)(QAccessibleEvent* event);
void SetAccessibilityEventSink(AccessibilityEventSink sink);

// At offset, removed gave way to inserted (UTF-8 both; either may be empty).
void NotifyTextChanged(OutputView& view, std::int64_t offset, std::string_view removed,
                       std::string_view inserted);
void NotifyCaretMoved(OutputView& view);
void NotifySelectionChanged(OutputView& view);

}  // namespace ui::output
