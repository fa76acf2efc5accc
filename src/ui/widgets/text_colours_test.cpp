#include "ui/widgets/text_colours.h"

#include <gtest/gtest.h>

#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

namespace zarnivel::ui {
namespace {

TEST(TextColours, ContrastRatioFollowsWcag) {
  struct Case {
    QColor a, b;
    double ratio;
  };
  const Case cases[] = {
      {Qt::black, Qt::white, 21.0},
      {Qt::white, Qt::black, 21.0},
      {QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), 1.0},
      {QColor(0x76, 0x76, 0x76), Qt::white, 4.54},  // the lightest grey that passes on white
      {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
      {QColor(0x00, 0x00, 0xff), Qt::white, 8.59},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
}

// Lesser text keeps AA contrast on the window and the base colour of a light
// and a dark palette, stays of lesser weight than the text itself, and a link
// too dim for a dark window is made readable.
TEST(TextColours, LesserTextAndLinksStayReadableInLightAndDark) {
  std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
  ASSERT_NE(fusion, nullptr);
  QPalette dark;
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    dark.setColor(group, QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(group, QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(group, QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(group, QPalette::Link, QColor(0x1a, 0x4f, 0x8a));
  }
  struct Case {
    const char* name;
    QPalette palette;
  };
  const Case cases[] = {{"light", fusion->standardPalette()}, {"dark", dark}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor window = c.palette.color(QPalette::Window);
    const QColor base = c.palette.color(QPalette::Base);
    const QColor text = c.palette.color(QPalette::WindowText);
    for (const QColor& lesser : {secondaryText(c.palette), tertiaryText(c.palette)}) {
      EXPECT_GE(contrastRatio(lesser, window), kMinimumContrast) << lesser.name().toStdString();
      EXPECT_GE(contrastRatio(lesser, base), kMinimumContrast) << lesser.name().toStdString();
      EXPECT_LT(contrastRatio(lesser, window), contrastRatio(text, window)) << "lesser weight";
      EXPECT_EQ(lesser.alpha(), 255);
    }
    EXPECT_LE(contrastRatio(tertiaryText(c.palette), window),
              contrastRatio(secondaryText(c.palette), window));
    EXPECT_GE(contrastRatio(linkText(c.palette), window), kMinimumContrast);
  }
  // A readable link is left as the palette has it.
  EXPECT_EQ(linkText(fusion->standardPalette()),
            fusion->standardPalette().color(QPalette::Active, QPalette::Link));
}

}  // namespace
}  // namespace zarnivel::ui
