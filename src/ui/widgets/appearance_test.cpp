/*
 * Tests that both palettes keep their contrast pairs, and that ReadableStyle draws visible edges
 * and a distinct chosen segment when controls are grabbed as images. It also checks that tagged
 * labels are recoloured after a change of scheme. The pixel tests install ReadableStyle through a
 * fixture that restores the previous style and palette afterwards, since both are
 * application-wide.
 */
#include "ui/widgets/appearance.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "ui/widgets/grouped_box.h"
#include "ui/widgets/text_colours.h"

namespace zarnivel::ui {
namespace {

// A palette with a name for SCOPED_TRACE output.
struct Scheme {
  const char* name;
  QPalette palette;
};

std::vector<Scheme> schemes() {
  return {{"light", lightPalette()}, {"dark", darkPalette()}};
}

// Every text role against what it is drawn on, and the edges and the
// selection against what surrounds them.
TEST(Appearance, EveryPairOfBothPalettesKeepsItsContrast) {
  // A foreground role, the background role it is drawn on, and the contrast it must reach.
  struct Pair {
    const char* name;
    QPalette::ColorRole foreground, background;
    double minimum;
  };
  const Pair pairs[] = {
      {"window text", QPalette::WindowText, QPalette::Window, kMinimumContrast},
      {"window text on base", QPalette::WindowText, QPalette::Base, kMinimumContrast},
      {"text", QPalette::Text, QPalette::Base, kMinimumContrast},
      {"alternate rows", QPalette::Text, QPalette::AlternateBase, kMinimumContrast},
      {"button text", QPalette::ButtonText, QPalette::Button, kMinimumContrast},
      {"selected text", QPalette::HighlightedText, QPalette::Highlight, kMinimumContrast},
      {"placeholder", QPalette::PlaceholderText, QPalette::Base, kMinimumContrast},
      {"link", QPalette::Link, QPalette::Window, kMinimumContrast},
      {"tool tip", QPalette::ToolTipText, QPalette::ToolTipBase, kMinimumContrast},
      {"selection among buttons", QPalette::Highlight, QPalette::Button, kMinimumEdgeContrast},
      {"selection on base", QPalette::Highlight, QPalette::Base, kMinimumEdgeContrast},
  };
  for (const Scheme& scheme : schemes()) {
    SCOPED_TRACE(scheme.name);
    for (const Pair& pair : pairs) {
      // Only the Active and Inactive groups are checked; the Disabled group is not held to these
      // minimums.
      for (auto group : {QPalette::Active, QPalette::Inactive}) {
        SCOPED_TRACE(pair.name);
        EXPECT_GE(contrastRatio(scheme.palette.color(group, pair.foreground),
                                scheme.palette.color(group, pair.background)),
                  pair.minimum);
      }
    }
    // The computed edge and each derived text colour must pass against every background they
    // appear on.
    const QColor edge = controlEdge(scheme.palette);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
      EXPECT_GE(contrastRatio(edge, scheme.palette.color(role)), kMinimumEdgeContrast) << role;
    for (const QColor& text :
         {secondaryText(scheme.palette), tertiaryText(scheme.palette), successText(scheme.palette)})
      for (auto role : {QPalette::Window, QPalette::Base})
        EXPECT_GE(contrastRatio(text, scheme.palette.color(role)), kMinimumContrast) << role;
  }
  EXPECT_FALSE(isDark(lightPalette()));
  EXPECT_TRUE(isDark(darkPalette()));
}

// The controls as drawn, in a grouped box as the Settings window has them.
class DrawnControls : public ::testing::Test {
 protected:
  // The style is replaced application-wide, so its name is kept to restore it. The ReadableStyle
  // here wraps the application's base style.
  void SetUp() override {
    previousStyle_ = QApplication::style()->name();
    QApplication::setStyle(new ReadableStyle);
  }
  void TearDown() override {
    QApplication::setStyle(previousStyle_);
    // The palette is reset too, so a scheme set by one test does not carry over into the next.
    QApplication::setPalette(QApplication::style()->standardPalette());
  }

  // grab renders the widget into a pixmap, so the test reads the pixels the style actually drew.
  static QImage drawn(QWidget& widget) { return widget.grab().toImage(); }

  QString previousStyle_;
};

// The largest contrast against `background` along the column or row of
// pixels through the middle of `widget`'s left edge region (its first few
// pixels), so that one antialiased pixel line is found wherever it lies.
double edgeContrast(const QImage& image, QRect edgeRegion, const QColor& background) {
  // Starts at 1, the ratio of a colour against itself, so an empty region yields 1 and fails any
  // minimum above it.
  double best = 1;
  for (int x = edgeRegion.left(); x <= edgeRegion.right(); ++x)
    for (int y = edgeRegion.top(); y <= edgeRegion.bottom(); ++y)
      best = std::max(best, contrastRatio(image.pixelColor(x, y), background));
  return best;
}

TEST_F(DrawnControls, FieldsCheckBoxesAndTheChosenSegmentCanBeSeenInBothSchemes) {
  for (const Scheme& scheme : schemes()) {
    SCOPED_TRACE(scheme.name);
    // refreshTextColours follows setPalette here, as in applyColourScheme, so tagged widgets match
    // the scheme under test.
    QApplication::setPalette(scheme.palette);
    refreshTextColours();
    const QColor base = scheme.palette.color(QPalette::Base);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new GroupedBox(&window);
    layout->addWidget(box);
    auto* field = new QLineEdit;
    field->setFixedWidth(120);
    QWidget* fieldRow = box->addRowWidget();
    fieldRow->layout()->addWidget(field);
    auto* check = new QCheckBox(QStringLiteral("Start Zarnivel at login"));
    QWidget* checkRow = box->addRowWidget();
    checkRow->layout()->addWidget(check);
    auto* spin = new QSpinBox;
    QWidget* spinRow = box->addRowWidget();
    spinRow->layout()->addWidget(spin);
    QWidget* segmentRow = box->addRowWidget();
    std::vector<QToolButton*> segments;
    for (const char* title : {"Today's cost", "5-hour window", "This week"}) {
      auto* segment = new QToolButton;
      segment->setText(QString::fromUtf8(title));
      segment->setCheckable(true);
      segmentRow->layout()->addWidget(segment);
      segments.push_back(segment);
    }
    // The middle segment is the chosen one; the first serves as the unchosen sample.
    segments[1]->setChecked(true);
    window.show();

    // The field's frame: its left edge, a few pixels tall, in the middle.
    const QImage fieldImage = drawn(*field);
    // Samples the first two columns across four rows at mid-height, where the left frame line
    // falls; the spin box is sampled the same way.
    EXPECT_GE(edgeContrast(fieldImage, QRect(0, field->height() / 2 - 2, 2, 4), base),
              kMinimumEdgeContrast);
    const QImage spinImage = drawn(*spin);
    EXPECT_GE(edgeContrast(spinImage, QRect(0, spin->height() / 2 - 2, 2, 4), base),
              kMinimumEdgeContrast);

    // The check box's square, and its label in the text colour.
    QStyleOptionButton option;
    option.initFrom(check);
    // The indicator rectangle comes from the style, so the sample follows wherever this style
    // places the square.
    const QRect mark = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    const QImage checkImage = drawn(*check);
    EXPECT_GE(edgeContrast(checkImage, QRect(mark.left(), mark.center().y() - 1, 2, 3), base),
              kMinimumEdgeContrast);
    EXPECT_GE(contrastRatio(check->palette().color(QPalette::WindowText), base), kMinimumContrast);

    // The chosen segment's fill against an unchosen one's, away from the text.
    const QImage chosen = drawn(*segments[1]);
    const QImage other = drawn(*segments[0]);
    // Pixel (3, 3) lies inside the rounded fill near the top-left corner and clear of the label
    // text.
    const QColor chosenFill = chosen.pixelColor(3, 3);
    const QColor otherFill = other.pixelColor(3, 3);
    // The chosen fill must stand out both from an unchosen segment and from the base behind the
    // row.
    EXPECT_GE(contrastRatio(chosenFill, otherFill), kMinimumEdgeContrast);
    EXPECT_GE(contrastRatio(chosenFill, base), kMinimumEdgeContrast);
    // The unchosen segments have edges of their own.
    EXPECT_GE(edgeContrast(other, QRect(0, other.height() / 2 - 2, 2, 4), base),
              kMinimumEdgeContrast);
  }
}

// A label made secondary follows a change of scheme made after it was built.
TEST_F(DrawnControls, SecondaryTextFollowsAChangeOfScheme) {
  // Starts light so that the first iteration, dark, is a real change of scheme after the labels
  // were tagged.
  QApplication::setPalette(lightPalette());
  QWidget window;
  auto* label = new QLabel(QStringLiteral("Match project folders to clients."), &window);
  makeSecondary(label);
  auto* saved = new QLabel(QStringLiteral("Saved"), &window);
  makeSuccess(saved);
  for (const Scheme& scheme : {Scheme{"dark", darkPalette()}, Scheme{"light", lightPalette()}}) {
    SCOPED_TRACE(scheme.name);
    QApplication::setPalette(scheme.palette);
    refreshTextColours();
    // Both labels are checked against the window they sit in, whose palette is the application's.
    for (QLabel* text : {label, saved})
      EXPECT_GE(contrastRatio(text->palette().color(QPalette::WindowText),
                              window.palette().color(QPalette::Window)),
                kMinimumContrast);
    // The exact match shows refreshTextColours recomputed the colour rather than keeping the
    // light-scheme one.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), secondaryText(scheme.palette));
  }
}

}  // namespace
}  // namespace zarnivel::ui
