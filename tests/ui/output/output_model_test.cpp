// The output area's text on its own, without a widget: seeded random scripts of edits, typing,
// undo, redo and the program's appends, checked step by step against the literal string model;
// places in UTF-16 against QString; lines prepared on another thread; the memory the lines take.
#include "ui/output/output_model.h"

#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <QFont>
#include <QString>

#include "huge_line.h"
#include "support/reference_text_box.h"
#include "support/thread_testing.h"

namespace {

using testing_support::ReferenceTextBox;
using ui::output::OutputModel;
using ui::output::Position;

QFont TestFont() {
  QFont font;
  font.setPixelSize(11);
  return font;
}

// The place of a byte offset of the whole text.
Position PlaceOf(const std::string& text, std::size_t offset) {
  Position place;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 0;
    } else {
      ++place.column;
    }
  }
  return place;
}

std::size_t OffsetOf(const std::string& text, Position place) {
  std::size_t offset = 0;
  for (std::int64_t line = 0; line < place.line; ++line) offset = text.find('\n', offset) + 1;
  return offset + static_cast<std::size_t>(place.column);
}

// A random character boundary of text.
std::size_t RandomBoundary(const std::string& text, std::mt19937& random) {
  std::size_t at = random() % (text.size() + 1);
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string RandomText(std::mt19937& random, bool breaks) {
  static const char* const pieces[] = {"3*x^2", "+", "ж", "\U0001D465", "W", "i", "-7", "é"};
  std::string text;
  const int count = static_cast<int>(random() % 5);
  for (int i = 0; i < count; ++i) {
    text += pieces[random() % std::size(pieces)];
    if (breaks && random() % 4 == 0) text += '\n';
  }
  return text;
}

std::string WholeText(const OutputModel& model) { return model.Text({0, 0}, model.End()); }

// Every line measures as it would afresh, and its UTF-16 size is QString's.
void ExpectMeasuredAsFresh(const OutputModel& model) {
  for (std::int64_t i = 0; i < model.LineCount(); ++i) {
    const ui::output::TextLine fresh(std::string(model.LineBytes(i)), model.Widths());
    ASSERT_EQ(model.Line(i).Width(), fresh.Width()) << "line " << i;
    const std::string_view bytes = model.LineBytes(i);
    ASSERT_EQ(model.Line(i).Utf16Size(),
              QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).size());
    for (std::int64_t at = 0; at < fresh.Size(); at = fresh.Next(at + 97)) {
      ASSERT_EQ(model.XAt({i, at}), fresh.XAt(at, model.Widths())) << "line " << i << " at " << at;
    }
  }
}

TEST(OutputModelTest, RandomScriptsMatchThePlainStringModel) {
  for (int script = 0; script < 60; ++script) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    OutputModel model(TestFont());
    ReferenceTextBox reference;
    std::size_t cursor = 0;
    for (int op = 0; op < 120; ++op) {
      SCOPED_TRACE(testing::Message() << "operation " << op);
      switch (random() % 8) {
        case 0: {
          const std::string line = RandomText(random, false);
          model.AppendLine(line);
          reference.AppendLine(line);
          break;
        }
        case 1:
        case 2: {
          const std::size_t from = RandomBoundary(reference.Text(), random);
          const std::size_t to = RandomBoundary(reference.Text(), random);
          const std::string text = RandomText(random, true);
          const Position end =
              model.Replace(PlaceOf(reference.Text(), from), PlaceOf(reference.Text(), to), text);
          cursor = reference.Replace(from, to, text, false);
          ASSERT_EQ(end, PlaceOf(reference.Text(), cursor));
          break;
        }
        case 3:
        case 4: {
          // Typing one character where the cursor stands.
          const std::string text = RandomText(random, false).substr(0, 1);
          if (text.empty() || (static_cast<unsigned char>(text[0]) & 0x80) != 0) break;
          const Position end = model.Replace(PlaceOf(reference.Text(), cursor),
                                             PlaceOf(reference.Text(), cursor), text, true);
          cursor = reference.Replace(cursor, cursor, text, true);
          ASSERT_EQ(end, PlaceOf(reference.Text(), cursor));
          break;
        }
        case 5:
          cursor = RandomBoundary(reference.Text(), random);
          model.CloseStep();
          reference.CursorMoved();
          break;
        case 6:
          ASSERT_EQ(model.CanUndo(), reference.CanUndo());
          if (reference.CanUndo()) {
            const ui::output::Span span = model.Undo();
            reference.Undo();
            cursor = OffsetOf(reference.Text(), span.cursor);
          }
          break;
        case 7:
          ASSERT_EQ(model.CanRedo(), reference.CanRedo());
          if (reference.CanRedo()) {
            const ui::output::Span span = model.Redo();
            reference.Redo();
            cursor = OffsetOf(reference.Text(), span.cursor);
          }
          break;
      }
      ASSERT_EQ(WholeText(model), reference.Text());
      ASSERT_EQ(model.CanUndo(), reference.CanUndo());
      ASSERT_EQ(model.CanRedo(), reference.CanRedo());
      ASSERT_LE(cursor, reference.Text().size());
    }
    ExpectMeasuredAsFresh(model);
  }
}

TEST(OutputModelTest, AppendsKeepTheHistoryAboveThem) {
  OutputModel model(TestFont());
  model.AppendLine("P = x");
  model.Replace({0, 5}, {0, 5}, "Z", true);
  model.Replace({0, 6}, {0, 6}, "Z", true);
  model.AppendLine("R = 1");
  model.Replace({0, 0}, {0, 1}, "", false);
  model.AppendLine("R = 2");
  ASSERT_EQ(WholeText(model), " = xZZ\nR = 1\nR = 2");
  model.Undo();
  EXPECT_EQ(WholeText(model), "P = xZZ\nR = 1\nR = 2");
  const ui::output::Span typed = model.Undo();  // both typed letters at once
  EXPECT_EQ(WholeText(model), "P = x\nR = 1\nR = 2");
  EXPECT_EQ(typed.cursor, (Position{0, 5}));
  EXPECT_FALSE(model.CanUndo());
  model.AppendLine("R = 3");
  model.Redo();
  EXPECT_EQ(WholeText(model), "P = xZZ\nR = 1\nR = 2\nR = 3");

  // A first line appended into a box the user emptied takes the first line; nothing is left to
  // undo there without disturbing it.
  OutputModel emptied(TestFont());
  emptied.Replace({0, 0}, {0, 0}, "ZZZ", false);
  emptied.Replace({0, 0}, {0, 3}, "", false);
  emptied.AppendLine("P = x");
  EXPECT_EQ(WholeText(emptied), "P = x");
  EXPECT_FALSE(emptied.CanUndo());
}

TEST(OutputModelTest, PlacesInUtf16AgreeWithQString) {
  OutputModel model(TestFont());
  model.AppendLine("P = \U0001D465^2+ж");
  model.AppendLine("");
  model.AppendLine(ui_testing::HugeUtf8Line(3000));
  const std::string whole = WholeText(model);
  const QString text = QString::fromStdString(whole);
  ASSERT_EQ(model.Utf16Size(), text.size());
  for (qsizetype offset = 0; offset <= text.size(); offset += 7) {
    SCOPED_TRACE(offset);
    const Position place = model.PositionAtUtf16(offset);
    // Inside a surrogate pair the place is the pair's start.
    const qsizetype expected =
        offset < text.size() && text.at(offset).isLowSurrogate() ? offset - 1 : offset;
    EXPECT_EQ(model.Utf16Offset(place), expected);
    EXPECT_EQ(QString::fromStdString(whole.substr(0, OffsetOf(whole, place))).size(), expected);
  }
}

// The lines a command prepares are gathered in a vector: were their move allowed to throw, the
// vector would copy every line gathered, bytes and all, each time it grows.
static_assert(std::is_nothrow_move_constructible_v<ui::output::PreparedLine>);
static_assert(std::is_nothrow_move_assignable_v<ui::output::PreparedLine>);

TEST(OutputModelTest, LinesPreparedOnAnotherThreadAppendAsMeasuredHere) {
  OutputModel model(TestFont());
  const std::string line = ui_testing::HugeUtf8Line(20000) + "ж\U0001D465";
  ui::output::PreparedLine prepared;
  const ui::output::CharWidths widths = model.Widths();
  std::thread worker([&] { prepared = ui::output::PrepareLine(line, widths); });
  worker.join();
  model.AppendLine(std::move(prepared));
  model.AppendLine(line);
  EXPECT_EQ(model.Line(0).Width(), model.Line(1).Width());
  EXPECT_EQ(model.XAt({0, 100001}), model.XAt({1, 100001}));

  // Measured in another font, a line is measured again on the way in.
  QFont wide = TestFont();
  wide.setPixelSize(23);
  OutputModel other(wide);
  other.AppendLine(ui::output::PrepareLine(line, widths));
  EXPECT_EQ(other.Line(0).Width(), ui::output::TextLine(line, other.Widths()).Width());
  EXPECT_GT(other.Line(0).Width(), model.Line(0).Width());
}

// A line of many MiB is measured by several threads in shares of a few MiB, laid end to end:
// with characters of two and four bytes across the shares' edges, every place's x and UTF-16
// offset is still the sum over the characters before it, on every thread count, and an edit
// across an edge measures as the same text made afresh.
TEST(OutputModelTest, ALongLineMeasuredInSharesAgreesWithItsCharacters) {
  constexpr std::size_t kShare = std::size_t{4} << 20;
  constexpr auto kShareBytes = static_cast<std::int64_t>(kShare);
  std::string bytes;
  while (bytes.size() < 2 * kShare + 12345) bytes += "+12*ж^3-7*x";
  // A four-byte character starting one, two and three bytes before an edge.
  for (const std::size_t edge : {kShare - 1, 2 * kShare - 2, kShare + kShare / 2}) {
    std::size_t at = edge;
    while ((static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) --at;
    bytes.insert(at, "\U0001D465");
  }
  bytes.insert(2 * kShare - 3, "ы");
  ui::output::TextLine mended(bytes, ui::output::CharWidths(TestFont()));
  bytes = std::string(mended.Bytes());

  const ui::output::CharWidths widths(TestFont());
  std::vector<std::int64_t> xs{0};
  std::vector<std::int64_t> units{0};
  std::vector<std::int64_t> starts{0};
  for (std::size_t i = 0; i < bytes.size();) {
    int length = 1;
    const char32_t c = mended.CharAt(static_cast<std::int64_t>(i), &length);
    i += static_cast<std::size_t>(length);
    xs.push_back(xs.back() + widths.Advance(c));
    units.push_back(units.back() + (c >= 0x10000 ? 2 : 1));
    starts.push_back(static_cast<std::int64_t>(i));
  }
  testing_support::ForEachThreadCount([&](int) {
    const ui::output::TextLine line(bytes, widths);
    ASSERT_EQ(line.Width(), xs.back());
    ASSERT_EQ(line.Utf16Size(), units.back());
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const bool nearEdge =
          starts[k] % kShareBytes < 64 || starts[k] % kShareBytes > kShareBytes - 64;
      if (!nearEdge && k % 997 != 0) continue;
      SCOPED_TRACE(testing::Message() << "byte " << starts[k]);
      ASSERT_EQ(line.XAt(starts[k], widths), xs[k]);
      ASSERT_EQ(line.Utf16At(starts[k]), units[k]);
      ASSERT_EQ(line.ByteAtUtf16(units[k]), starts[k]);
    }
  });

  ui::output::TextLine edited(bytes, widths);
  const auto from = static_cast<std::int64_t>(kShare - 40);
  const auto to = static_cast<std::int64_t>(kShare + 40);
  edited.Replace(edited.Boundary(from), edited.Boundary(to), "ж\U0001D465", widths);
  std::string expected = bytes;
  expected.replace(static_cast<std::size_t>(edited.Boundary(from)),
                   static_cast<std::size_t>(ui::output::TextLine(bytes, widths).Boundary(to) -
                                            edited.Boundary(from)),
                   "ж\U0001D465");
  const ui::output::TextLine afresh(expected, widths);
  ASSERT_EQ(edited.Bytes(), afresh.Bytes());
  EXPECT_EQ(edited.Width(), afresh.Width());
  EXPECT_EQ(edited.Utf16Size(), afresh.Utf16Size());
  for (const std::int64_t at : {std::int64_t{0}, from, afresh.Boundary(to), afresh.Size()}) {
    const std::int64_t place = afresh.Boundary(at);
    EXPECT_EQ(edited.XAt(place, widths), afresh.XAt(place, widths));
  }
}

// A line of many MiB is judged in shares on the threads while it is plain ASCII: one byte of
// any other kind, in the first share, the middle or the last byte, sends it to the whole walk,
// which keeps a well-formed character and refuses a stray byte; on every thread count.
TEST(OutputModelTest, LongLinesAreJudgedAsUtf8AsShortOnesAre) {
  constexpr std::size_t kShare = std::size_t{4} << 20;
  std::string ascii;
  while (ascii.size() < 2 * kShare + 777) ascii += "+1234567*x^89";
  testing_support::ForEachThreadCount([&](int) {
    ASSERT_TRUE(ui::output::IsUtf8(ascii));
    for (const std::size_t at : {std::size_t{3}, kShare + 5, ascii.size() - 1}) {
      SCOPED_TRACE(testing::Message() << "byte " << at);
      std::string text = ascii;
      text[at] = '\xFF';
      ASSERT_FALSE(ui::output::IsUtf8(text));
      text = ascii;
      text.replace(at, 1, "ж");
      ASSERT_TRUE(ui::output::IsUtf8(text));
      text.pop_back();
      text.push_back('\xD0');  // the first byte of a character cut short at the end
      ASSERT_FALSE(ui::output::IsUtf8(text));
    }
  });
}

TEST(OutputModelTest, BadUtf8IsMendedNotTrusted) {
  OutputModel model(TestFont());
  const std::string bad("P = \xC3x\xE2\x82 \xED\xA0\x80", 12);  // cut short, a surrogate
  ASSERT_FALSE(ui::output::IsUtf8(bad));
  model.AppendLine(bad);
  const std::string_view bytes = model.LineBytes(0);
  EXPECT_TRUE(ui::output::IsUtf8(bytes));
  EXPECT_EQ(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())),
            QString::fromUtf8(bad.data(), static_cast<qsizetype>(bad.size())));
  EXPECT_TRUE(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))
                  .startsWith(QString::fromUtf8("P = \uFFFDx")));
}

TEST(OutputModelTest, LinesTakeLittleMoreThanTheirBytes) {
  OutputModel model(TestFont());
  model.AppendLine("P^2=R");
  model.AppendLine(ui_testing::HugeUtf8Line(300000));
  model.AppendLine(ui::output::PrepareLine(ui_testing::HugeUtf8Line(200000), model.Widths()));
  const auto within = [&model] {
    return static_cast<double>(model.Footprint()) <= 1.1 * static_cast<double>(model.TextBytes());
  };
  EXPECT_TRUE(within()) << model.Footprint() << " for " << model.TextBytes();
  // Typing into the long line, then taking much of it away, keeps it so.
  std::int64_t at = model.Line(1).Size() / 2;
  for (int i = 0; i < 500; ++i) at = model.Replace({1, at}, {1, at}, "7", true).column;
  EXPECT_TRUE(within()) << model.Footprint() << " for " << model.TextBytes();
  model.Replace({1, 1000}, {1, model.Line(1).Size() - 1000}, "", false);
  EXPECT_TRUE(within()) << model.Footprint() << " for " << model.TextBytes();
}

}  // namespace
