// The dialogs' drawn pictures on a screen at twice the scale: drawn with
// the screen's pixels, not blown up. A program of its own, since the scale
// is read when the application starts.
#include "dialogs/AboutForm.h"
#include "dialogs/DialogLook.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

using dialoglook::Picture;

// Compares the logical size of drawn pictures with their size in pixels at a device pixel ratio of
// 2. main puts the scale into the environment before it creates the application, and the tests
// depend on that. The first test confirms the ratio, which the size checks in the others take for
// granted.
TEST(ScaledPictures, TheScreenIsScaledTwice)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
}

TEST(ScaledPictures, DrawnPicturesHaveTheScreensPixels)
{
    QWidget widget;
    // The banner of size 96 is 96 by 192, so its pixmap must hold 192 by 384 pixels. The last row
    // has no widget to take a scale from, yet expects the doubled size too.
    const struct {
        const char* name;
        Picture picture;
        int size;
        const QWidget* widget;
        QSize logical;
    } rows[] = {
        {"options header", Picture::Options, 48, &widget, {48, 48}},
        {"report prompt", Picture::Visibility, 32, &widget, {32, 32}},
        {"wizard step", Picture::StepDone, 16, &widget, {16, 16}},
        {"about banner", Picture::AboutBanner, 96, &widget, {96, 192}},
        {"alert without a widget", Picture::Alert, 32, nullptr, {32, 32}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QPixmap pixmap = dialoglook::DrawPicture(row.picture, row.size, row.widget);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), row.logical);
        EXPECT_EQ(pixmap.size(), row.logical * 2);
    }
}

TEST(ScaledPictures, TheAboutBannerIsSharp)
{
    TAboutForm form;
    const auto* banner = form.findChild<QLabel*>(QStringLiteral("BannerImage"));
    ASSERT_NE(banner, nullptr);
    const QPixmap pixmap = banner->pixmap();
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
    EXPECT_EQ(pixmap.size(), pixmap.deviceIndependentSize().toSize() * 2);
}

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Must come before QApplication, and replaces a value already set, as the tests expect exactly
    // 2.
    setenv("QT_SCALE_FACTOR", "2", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
