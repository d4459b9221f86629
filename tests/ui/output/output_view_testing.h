// The output area alone, as the output area's own tests take it: at the form's size and font,
// shown offscreen and focused.
#pragma once

#include <gtest/gtest.h>

#include <QFont>
#include <QtTest/QTest>

#include "ui/output/output_view.h"

namespace ui_testing {

class ShownOutputViewTest : public testing::Test {
 protected:
  void SetUp() override {
    view.setGeometry(0, 0, 513, 89);
    QFont font = view.font();
    font.setPixelSize(11);
    view.setFont(font);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
  }
  ui::OutputView view;
};

}  // namespace ui_testing
