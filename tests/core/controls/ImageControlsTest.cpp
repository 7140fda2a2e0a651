// The picture control and the action link on real widgets: what they
// paint, when they repaint, and how they follow their action.
#include "controls/ActionLink.h"
#include "controls/ImageEx.h"
#include "controls/ImageList.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A solid square in one colour lets a test read a single pixel and tell which picture, if any, was
// painted there.
QPixmap Filled(const QColor& color, int size = 16)
{
    QPixmap pixmap(size, size);
    pixmap.fill(color);
    return pixmap;
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    // Qt drops an event filter by itself when the filter object is destroyed, so the widget may
    // outlive its counter.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints as it would without the counter.
        return false;
    }
};

// A green form with a 41 x 31 picture control in its top-left corner and a
// list of 16-pixel pictures: 0 red, 1 yellow.
struct ImageForm {
    ImageForm()
    {
        form.resize(80, 60);
        QPalette palette = form.palette();
        // Green shows wherever the control paints nothing, which tells a transparent control from
        // one that fills itself blue.
        palette.setColor(QPalette::Window, Qt::green);
        form.setPalette(palette);
        form.setAutoFillBackground(true);
        image = new TImageEx(&form);
        // The odd size leaves odd margins around a 16-pixel picture, 25 across and 15 down, so
        // centring has to drop a half pixel both ways.
        image->setGeometry(0, 0, 41, 31);
        image->SetColor(Qt::blue);
        images.Add(Filled(Qt::red));
        images.Add(Filled(Qt::yellow));
        image->SetImages(&images);
    }
    // Renders the form with its child even if it was never shown. The control sits at (0, 0), so a
    // position in the shot is also a position in the control.
    QImage Shot() { return form.grab().toImage(); }

    // Declared before the list and so destroyed after it: the list goes while the control, a child
    // of the form, still refers to it. The teardown relies on the control forgetting a destroyed
    // list, which ForgetsAListThatIsDestroyed checks.
    QWidget form;
    TImageList images{16, 16};
    TImageEx* image;
};

} // namespace

// A list of 16-pixel pictures: a picture drawn for a scaled screen keeps its
// finer pixels; others are fitted to the list's size.
TEST(TImageListTest, PicturesAreFittedToTheListKeepingTheirScale)
{
    // The expected pixels are the list's 16 times the picture's ratio: 16 * 1.5 = 24 is kept as it
    // is, while 64 pixels at ratio 2 are too many and come down to 16 * 2 = 32.
    const struct {
        const char* name;
        int pixels;
        qreal ratio;
        QSize expectedPixels;
    } rows[] = {
        {"list size", 16, 1.0, {16, 16}},
        {"larger", 48, 1.0, {16, 16}},
        {"smaller", 8, 1.0, {16, 16}},
        {"drawn at twice the scale", 32, 2.0, {32, 32}},
        {"drawn at one and a half", 24, 1.5, {24, 24}},
        {"twice the scale but too large", 64, 2.0, {32, 32}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QPixmap picture = Filled(Qt::red, row.pixels);
        // The ratio leaves the pixels alone and changes only the size they stand for: 32 pixels at
        // ratio 2 count as 16.
        picture.setDevicePixelRatio(row.ratio);
        TImageList images{16, 16};
        images.Add(picture);
        images.Add(picture);
        // Index 0 now holds a picture that came in through Add and index 1 one that came through
        // Replace, so the loop checks the fitting on both ways in.
        images.Replace(1, picture);
        for (int i = 0; i < 2; ++i) {
            const QPixmap stored = images.Picture(i);
            EXPECT_EQ(stored.size(), row.expectedPixels);
            EXPECT_EQ(stored.deviceIndependentSize().toSize(), QSize(16, 16));
        }
    }
}

TEST(TImageExTest, PaintsBackgroundAndPictureAsSet)
{
    // Each row probes one pixel. Without centring the picture covers 0 to 15 both ways, so (15,
    // 15) is its last pixel and (16, 16) the first beside it. Centred, it covers 12 to 27 across
    // and 7 to 22 down, and the probes sit just inside and just outside those edges.
    const struct {
        const char* name;
        int index;
        bool transparent;
        bool center;
        QPoint at;
        QColor expected;
    } rows[] = {
        {"no picture", -1, false, false, {1, 1}, Qt::blue},
        {"no picture, transparent", -1, true, false, {1, 1}, Qt::green},
        {"top-left", 0, false, false, {0, 0}, Qt::red},
        {"top-left, its corner", 0, false, false, {15, 15}, Qt::red},
        {"top-left, beside it", 0, false, false, {16, 16}, Qt::blue},
        {"top-left, transparent", 0, true, false, {20, 20}, Qt::green},
        // ((41 - 16) / 2, (31 - 16) / 2) = (12, 7), fractions dropped.
        {"centred", 0, false, true, {12, 7}, Qt::red},
        {"centred, its far corner", 0, false, true, {27, 22}, Qt::red},
        {"centred, left of it", 0, false, true, {11, 7}, Qt::blue},
        {"centred, above it", 0, false, true, {12, 6}, Qt::blue},
        {"centred, past it", 0, false, true, {28, 23}, Qt::blue},
        {"second picture", 1, false, true, {20, 15}, Qt::yellow},
        {"index past the list", 7, false, false, {1, 1}, Qt::blue},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new form for every row, so no index or flag carries over from the row before.
        ImageForm f;
        // An index with no picture behind it, -1 or 7 in a list of two, is accepted here and
        // leaves just the background to be painted.
        f.image->SetImageIndex(row.index);
        f.image->SetTransparent(row.transparent);
        f.image->SetCenter(row.center);
        EXPECT_EQ(f.Shot().pixelColor(row.at), row.expected);
    }
}

TEST(TImageExTest, ADisabledControlShowsItsPictureGreyed)
{
    ImageForm f;
    f.image->SetImageIndex(0);
    f.image->setEnabled(false);
    const QColor shown = f.Shot().pixelColor(5, 5);
    EXPECT_NE(shown, QColor(Qt::red));
    EXPECT_NE(shown, QColor(Qt::blue));
    // Compared with what the list itself gives for a disabled picture, not with a fixed shade, so
    // the test holds whatever grey that is.
    EXPECT_EQ(shown, f.images.DisabledPicture(0, f.image).toImage().pixelColor(5, 5)) << "the list's disabled look";
    // (30, 25) lies outside the 16-pixel picture: the background keeps its colour when the control
    // is disabled.
    EXPECT_EQ(f.Shot().pixelColor(30, 25), QColor(Qt::blue));

    f.image->setEnabled(true);
    EXPECT_EQ(f.Shot().pixelColor(5, 5), QColor(Qt::red));
}

TEST(TImageExTest, RepaintsOnlyWhenThePictureChanges)
{
    ImageForm f;
    f.image->SetImageIndex(0);
    f.form.show();
    QCoreApplication::processEvents();
    // Counting starts after the first show has been processed; otherwise its paint events would be
    // taken for repaints.
    PaintCounter paints(f.image);

    f.image->SetImageIndex(0);
    // A widget's update only queues a paint event, so the count means nothing until the events
    // have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 0) << "the same index";

    f.image->SetImageIndex(1);
    QCoreApplication::processEvents();
    // At least one, not exactly one, since how many paint events a change leads to is not the
    // point here.
    EXPECT_GT(paints.count, 0);

    paints.count = 0;
    // The index stays 1, so the control can learn of the new picture only from the list.
    f.images.Replace(1, Filled(Qt::cyan));
    QCoreApplication::processEvents();
    EXPECT_GT(paints.count, 0) << "the list's pictures changed";
    EXPECT_EQ(f.Shot().pixelColor(5, 5), QColor(Qt::cyan));
}

TEST(TImageExTest, ForgetsAListThatIsDestroyed)
{
    QWidget form;
    auto* image = new TImageEx(&form);
    image->setGeometry(0, 0, 20, 20);
    image->SetColor(Qt::blue);
    auto images = std::make_unique<TImageList>(16, 16);
    images->Add(Filled(Qt::red));
    image->SetImages(images.get());
    image->SetImageIndex(0);
    // The control still holds the pointer at this moment; it must drop it now, or the grab below
    // would paint from freed memory.
    images.reset();
    EXPECT_EQ(image->Images(), nullptr);
    EXPECT_EQ(form.grab().toImage().pixelColor(5, 5), QColor(Qt::blue));
    // The index is kept apart from the list and survives its loss.
    EXPECT_EQ(image->ImageIndex(), 0);
}

TEST(ActionImageIndexTest, LinkedControlsTakeTheActionsPictureUnlessTheyKeepTheirOwn)
{
    // An own index of -1 stands for no picture. The defaults check matters only where both sides
    // have one: own 2 against the action's 5 gives 5 without the check and 2 with it.
    const struct {
        const char* name;
        int own;             // before linking
        bool actionHasIndex; // the action carries image index 5
        bool checkDefaults;
        int expected;
    } rows[] = {
        {"linked", -1, true, false, 5},
        {"linked over an own picture", 2, true, false, 5},
        {"defaults check keeps an own picture", 2, true, true, 2},
        {"defaults check fills an empty one", -1, true, true, 5},
        {"action without a picture", 2, false, false, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget form;
        // Declared after the form, so it is destroyed first, while both controls are still linked
        // to it.
        QAction action(QStringLiteral("&Apply"));
        if (row.actionHasIndex)
            SetActionImageIndex(&action, 5);
        auto* image = new TImageEx(&form);
        auto* link = new TTBXActionLink(&form);
        // The own index has to be in place before linking, because the defaults check decides by
        // what the control holds at that moment.
        image->SetImageIndex(row.own);
        link->SetImageIndex(row.own);
        image->SetAction(&action, row.checkDefaults);
        link->SetAction(&action, row.checkDefaults);
        EXPECT_EQ(image->ImageIndex(), row.expected);
        EXPECT_EQ(link->ImageIndex(), row.expected);

        // A later change of the action's picture always reaches them.
        SetActionImageIndex(&action, 3);
        // This holds even in the row that kept its own 2, and in the row whose action had no
        // picture when it was linked: the check guards the moment of linking only.
        EXPECT_EQ(image->ImageIndex(), 3);
        EXPECT_EQ(link->ImageIndex(), 3);
    }
}

TEST(ActionBindingTest, ControlsFollowTheirActionAndAClickTriggersIt)
{
    QWidget form;
    QAction action(QStringLiteral("&Apply"));
    action.setToolTip(QStringLiteral("Apply the solutions"));
    auto* image = new TImageEx(&form);
    // The picture control needs a size for the click at (2, 2) to land in it; the link gets its
    // own from the caption.
    image->resize(20, 20);
    auto* link = new TTBXActionLink(&form);
    image->SetAction(&action);
    link->SetAction(&action);
    form.show();
    QSignalSpy triggered(&action, &QAction::triggered);

    // One click on each control, so the action is triggered twice in all.
    for (QWidget* control : {static_cast<QWidget*>(image), static_cast<QWidget*>(link)}) {
        EXPECT_EQ(control->toolTip(), QStringLiteral("Apply the solutions"));
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(2, 2));
    }
    EXPECT_EQ(triggered.count(), 2);
    QTest::mouseClick(link, Qt::RightButton, {}, QPoint(2, 2));
    EXPECT_EQ(triggered.count(), 2) << "only a left click";

    action.setEnabled(false);
    EXPECT_FALSE(image->isEnabled());
    EXPECT_FALSE(link->isEnabled());
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(triggered.count(), 2);

    // A control the form hid stays hidden when the action changes otherwise.
    link->hide();
    // The link was hidden directly, so the action still counts as visible. A change of its enabled
    // state must not copy that visibility to the link.
    action.setEnabled(true);
    EXPECT_TRUE(link->isHidden());
    action.setVisible(false);
    action.setVisible(true);
    // A real change of the action's visibility does reach the controls, and so it undoes the
    // form's own hide().
    EXPECT_FALSE(link->isHidden());
    EXPECT_FALSE(image->isHidden());

    {
        QAction shortLived(QStringLiteral("Gone"));
        // Replaces the link to the first action; the new one is destroyed at the end of this block
        // while still linked.
        image->SetAction(&shortLived);
    }
    EXPECT_EQ(image->Action(), nullptr);
    // There is nothing to compare: the click must simply not reach the destroyed action.
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(2, 2));
}

TEST(TTBXActionLinkTest, TheCaptionIsTheActionsTextWithoutMnemonics)
{
    // A single ampersand marks the mnemonic and is dropped, while a doubled one stands for one
    // real ampersand.
    const struct {
        const char* text;
        const char* caption;
    } rows[] = {
        {"&Apply", "Apply"},
        {"Save && Close", "Save & Close"},
        {"Ca&ncel", "Cancel"},
        {"Plain", "Plain"},
    };
    QAction action;
    TTBXActionLink link;
    // Linked before any text is set, so every caption below arrives through a change of the
    // action.
    link.SetAction(&action);
    for (const auto& row : rows) {
        action.setText(QString::fromUtf8(row.text));
        EXPECT_EQ(link.text(), QString::fromUtf8(row.caption));
    }
}

TEST(TTBXActionLinkTest, UnderlinedOnlyWhenAsked)
{
    QWidget form;
    auto* link = new TTBXActionLink(&form);
    link->setText(QStringLiteral("Apply"));
    link->move(10, 10);
    form.resize(200, 60);
    form.show();
    QCoreApplication::processEvents();

    QTest::mouseMove(link, QPoint(3, 3));
    // The enter event is also sent by hand, so the check does not depend on the platform reporting
    // the simulated mouse move.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_FALSE(link->font().underline()) << "also under the mouse";
    EXPECT_EQ(link->foregroundRole(), QPalette::WindowText);

    link->SetUnderline(true);
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->foregroundRole(), QPalette::Link);
    // The new font comes without an underline, so the link has to put it back on.
    link->setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
    EXPECT_TRUE(link->font().underline()) << "a new font keeps the link look";

    link->SetUnderline(false);
    EXPECT_FALSE(link->font().underline());
    // The size was set while the underline was on. Switching the underline off must keep it and
    // not go back to an earlier font.
    EXPECT_EQ(link->font().pointSize(), 14);
}

TEST(TTBXActionLinkTest, TheWidthFitsCaptionMarginsAndGlyph)
{
    QWidget form;
    TImageList images(16, 16);
    images.Add(Filled(Qt::red));
    QAction action(QStringLiteral("&Apply"));
    auto* link = new TTBXActionLink(&form);
    link->SetAction(&action);
    const int plain = link->width();
    EXPECT_GE(plain, link->fontMetrics().horizontalAdvance(QStringLiteral("Apply")));

    action.setText(QStringLiteral("&Apply to every selected vehicle"));
    const int longer = link->width();
    // Two pixels of slack, because a text measured whole need not be exactly as wide as the sum of
    // its parts.
    EXPECT_GE(longer - plain, link->fontMetrics().horizontalAdvance(QStringLiteral(" to every selected vehicle")) - 2);

    link->SetImages(&images);
    link->SetImageIndex(0);
    // Exact, since the glyph adds only its own 16 pixels and the fixed spacing to the width
    // measured before.
    EXPECT_EQ(link->width(), longer + images.Width() + TTBXActionLink::GlyphSpacing);
    EXPECT_GE(link->height(), images.Height());
    const QImage shot = link->grab().toImage();
    EXPECT_EQ(shot.pixelColor(8, link->height() / 2), QColor(Qt::red)) << "the glyph left of the caption";

    // Without a glyph its spacing goes too, so the width returns to the caption's own.
    link->SetImageIndex(-1);
    EXPECT_EQ(link->width(), longer);
    link->SetCaption(QStringLiteral("Apply"));
    // The width shrinks again as well as grows, and a caption set directly is measured like one
    // from the action.
    EXPECT_EQ(link->width(), plain);

    link->SetAutoSize(false);
    link->SetCaption(QStringLiteral("Apply to every selected vehicle"));
    EXPECT_EQ(link->width(), plain) << "without AutoSize the width stays";
}
