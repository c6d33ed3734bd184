// Labels on the test command's X display, read back from the X server: what the window system shows after each
// new text, not what the label would paint. A label that sends too small a part of its new picture to the
// window system, or none, leaves pieces of the old text on screen.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui/font.h"
#include "gui/label.h"
#include "gui/panel.h"
#include "gui/styles.h"
#include "gui/toolkit.h"
#include "gui/window.h"

namespace sornel::gui {
namespace {

// A widget's place on the display, read from the X server's screen (the root window: a grab of one of the
// program's own windows would be answered from its backing store, not from what the server shows).
QImage OnDisplay(const QWidget& widget) {
  const QPoint at = widget.mapToGlobal(QPoint(0, 0));
  const QPixmap shown =
      QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), widget.width(), widget.height());
  return shown.toImage().convertToFormat(QImage::Format_RGB32);
}

// Each label is held against Qt's own label with the same texts, font and alignment, repainted by Qt, both read
// back from the display.
TEST(LabelOnDisplay, EveryNewTextIsShownWhole) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    const char* required = std::getenv("SORNEL_REQUIRE_SERVICES");
    if (required != nullptr && std::string(required) == "1") FAIL() << "the test display is required: DISPLAY is unset";
    GTEST_SKIP() << "no test display (start one with scripts/services.sh)";
  }
  auto window = CreateWindow("labels", {40, 40, 300, 200}, style::kWindow);
  Panel& panel = CreatePanel({20, 20, 260, 170}, *window, style::kPanel, "dBfs (RMS +3dB)");
  const auto tahoma = LoadFont("Tahoma", 8.0, true, false, false, false);
  panel.SetFont(*tahoma);
  struct Shown {
    Label* label;
    QLabel* reference;
  };
  std::vector<Shown> shown;
  const int styles[] = {style::kLabelLeft, style::kLabelCentred};
  for (int i = 0; i < 2; ++i) {
    const Rect rect{12, 10 + 70 * i, 100 + 100 * i, 24};
    Label& label = CreateLabel("L = ---", rect, panel, styles[i]);
    label.SetFont(*tahoma);
    auto* reference = new QLabel(label.Widget().parentWidget());  // owned by the panel
    reference->setTextFormat(Qt::PlainText);
    reference->setAutoFillBackground(true);
    reference->setAlignment((styles[i] == style::kLabelCentred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    reference->setGeometry(rect.x, rect.y + 30, rect.width, rect.height);
    reference->setFont(label.Widget().font());
    reference->show();
    shown.push_back({&label, reference});
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!window->Widget().windowHandle()->isExposed() && std::chrono::steady_clock::now() < deadline) {
    Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(window->Widget().windowHandle()->isExposed()) << "the window was not shown";

  // One digit, then whole figures, a shorter and a longer text, an empty one, and texts shown before.
  const char* const figures[] = {"-3.21", "-3.27", "-12.3", "-3.21", "-inf", "", "5.706", "-120.", "-3.27"};
  for (const char* figure : figures) {
    const std::string text = *figure == '\0' ? "" : std::string("L = ") + figure;
    SCOPED_TRACE(testing::Message() << "\"" << text << "\"");
    for (const Shown& s : shown) {
      s.label->SetText(text);
      s.reference->setText(QString::fromStdString(text));
    }
    Poll();
    for (const Shown& s : shown) {
      const QImage drawn = OnDisplay(s.label->Widget());
      const QImage expected = OnDisplay(*s.reference);
      ASSERT_EQ(drawn.size(), expected.size());
      int differing = 0;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) differing += drawn.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
      EXPECT_EQ(differing, 0) << (s.label->Style() == style::kLabelLeft ? "left" : "centred")
                              << " label: pixels on the display that differ from Qt's label";
    }
  }
}

}  // namespace
}  // namespace sornel::gui
