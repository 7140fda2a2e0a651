// Window positions kept across runs, and windows kept on a screen that exists.
#include "util/FormSaver.h"
#include "util/RegistryStore.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// Lets the offscreen window system deliver what a window change queued.
void settle()
{
    // Handling one event can queue another, so the queue is worked through several times. The
    // tests read geometry and window state straight after settle().
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// There is no primary screen until a QApplication exists, so this may only be called once the test
// program has created one.
QRect workArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Each test gets its own temporary folder and so starts with nothing stored. makeForm() and
// store() address the same file and key, so a test can store values for a saver to restore, or
// read back what a saver stored.
class FormSaverTest : public testing::Test {
protected:
    // A window with its saver set up the way the program's windows do it.
    struct Form {
        // Held on the heap so that the address given to the saver stays the same when a Form is
        // moved, as StoredBoundsAreKeptOnScreen moves one into a shared_ptr.
        std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
        TFormSaver* saver = nullptr;
    };

    // The design bounds are set before anything is restored, so they are what a test finds
    // wherever Restore() had no value to apply.
    Form makeForm(const QRect& designBounds, bool defaultMaximized = false) const
    {
        Form form;
        form.widget->setWindowTitle(QStringLiteral("Product Browser"));
        form.widget->setGeometry(designBounds);
        form.saver = new TFormSaver(form.widget.get());
        // With this off, values are read and written only where a test calls Restore() or Save().
        // Left on, a form going out of scope could overwrite what the test is about to check.
        form.saver->SetAutomatic(false);
        form.saver->SetRootKey(file());
        form.saver->SetPath(PositionRegistryKey());
        // Replaces the key the saver took from the window title when it was constructed.
        form.saver->SetKey(QStringLiteral("ProductBrowse"));
        form.saver->SetDefaultMaximized(defaultMaximized);
        return form;
    }

    QString file() const { return dir.filePath(QStringLiteral("registry.ini")); }
    // Must name the same key as the path and key set in makeForm(). Plain joining works because
    // PositionRegistryKey() already ends in a backslash.
    QString key() const { return PositionRegistryKey() + QStringLiteral("ProductBrowse"); }

    // The order is top, left, height, width, not the x, y, width, height of QRect, and the
    // compiler cannot notice a swap. A failed ASSERT here leaves only this function; the calling
    // test goes on.
    void store(int top, int left, int height, int width, bool maximized) const
    {
        RegistryStore reg(file());
        ASSERT_TRUE(reg.openKey(key(), true));
        reg.writeInteger(QStringLiteral("Top"), top);
        reg.writeInteger(QStringLiteral("Left"), left);
        reg.writeInteger(QStringLiteral("Height"), height);
        reg.writeInteger(QStringLiteral("Width"), width);
        reg.writeBool(QStringLiteral("Maximized"), maximized);
    }

    QTemporaryDir dir;
};

} // namespace

TEST(FormSaverRules, OwnerMustBeAWindow)
{
    QWidget window;
    auto* child = new QWidget(&window);
    try {
        TFormSaver saver(child);
        FAIL() << "a child widget was accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Assertion failure");
    }
    // No owner at all is refused with the same kind of exception as a child widget.
    EXPECT_THROW(TFormSaver(nullptr), std::logic_error);

    window.setWindowTitle(QStringLiteral("Main Window"));
    // SetKey() is not called, so the key can only be the title, which therefore has to be set
    // before the saver is constructed.
    const TFormSaver saver(&window);
    EXPECT_EQ(saver.Key(), QStringLiteral("Main Window"));
}

TEST(FormSaverRules, KeyHasOneDelimiterBetweenPathAndKey)
{
    QWidget window;
    TFormSaver saver(&window);
    saver.SetKey(QStringLiteral("Main"));
    // None, one and two trailing backslashes on the path must all give the same key.
    for (const char* path : {"A\\Position", "A\\Position\\", "A\\Position\\\\"}) {
        saver.SetPath(QString::fromLatin1(path));
        EXPECT_EQ(saver.RegistryKey(), QStringLiteral("A\\Position\\Main")) << path;
    }
}

TEST(FormSaverRules, ClampToWorkArea)
{
    // These edges are exclusive: 100 + 800 = 900, while QRect::right() would return 899.
    const QRect area(100, 50, 800, 600); // right edge 900, bottom edge 650
    const struct {
        // In the below and right row the left edge becomes 900 - 300 = 600 and the top 650 - 200 =
        // 450. The axes are independent: the taller row loses height and moves to the top of the
        // area, but keeps its left edge and width.
        QRect stored;
        QRect expected;
    } cases[] = {
        {{200, 100, 300, 200}, {200, 100, 300, 200}},  // inside: untouched
        {{-500, -40, 300, 200}, {100, 50, 300, 200}},  // above and left: moved in
        {{850, 600, 300, 200}, {600, 450, 300, 200}},  // below and right: moved back
        {{200, 100, 300, 900}, {200, 50, 300, 600}},   // taller: top of area, its height
        {{200, 100, 1200, 200}, {100, 100, 800, 200}}, // wider: left of area, its width
        {{3000, 3000, 900, 700}, {100, 50, 800, 600}}, // off and too big: fills the area
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFormSaver::ClampToWorkArea(c.stored, area), c.expected) << c.stored.x() << "," << c.stored.y();
}

TEST(FormSaverRules, NearestScreen)
{
    const QList<QRect> screens{{0, 0, 1000, 800}, {1000, 0, 1000, 800}};
    const struct {
        // The second row covers x from 900 to 1200, so 100 pixels lie on the first screen and 200
        // on the second. The third overlaps neither: it starts 500 beyond the second screen's
        // right edge and 1500 beyond the first's.
        QRect bounds;
        int expected;
    } cases[] = {
        {{100, 100, 300, 300}, 0},
        {{900, 100, 300, 300}, 1},   // mostly on the second
        {{2500, 100, 300, 300}, 1},  // on none: the closer one
        {{-900, 900, 300, 300}, 0},  // below and left of both
        {{1800, -700, 300, 300}, 1}, // above the second
    };
    for (const auto& c : cases)
        EXPECT_EQ(TFormSaver::NearestScreen(c.bounds, screens), c.expected) << c.bounds.x() << "," << c.bounds.y();
    // Without screens the result is no valid index, so a caller has to check it before using it on
    // the list.
    EXPECT_EQ(TFormSaver::NearestScreen({0, 0, 10, 10}, {}), -1);
}

TEST_F(FormSaverTest, SavedNormalBoundsComeBack)
{
    // Four different numbers, so that top swapped with left, or height with width, would show.
    const QRect bounds(60, 70, 320, 240);
    {
        Form form = makeForm({10, 10, 200, 150});
        form.widget->show();
        form.widget->setGeometry(bounds);
        settle();
        form.saver->Save();
    }
    {
        RegistryStore reg(file());
        ASSERT_TRUE(reg.openKey(key(), false));
        EXPECT_EQ(reg.readInteger(QStringLiteral("Top")), 70);
        EXPECT_EQ(reg.readInteger(QStringLiteral("Left")), 60);
        EXPECT_EQ(reg.readInteger(QStringLiteral("Height")), 240);
        EXPECT_EQ(reg.readInteger(QStringLiteral("Width")), 320);
        EXPECT_EQ(reg.dataType(QStringLiteral("Maximized")), RegistryDataType::Integer);
        EXPECT_FALSE(reg.readBool(QStringLiteral("Maximized")));
    }
    // The default asks for a maximized window, so the stored false has to win over it.
    Form form = makeForm({10, 10, 200, 150}, true);
    form.saver->Restore();
    form.widget->show();
    settle();
    EXPECT_FALSE(form.widget->isMaximized());
    EXPECT_EQ(form.widget->geometry(), bounds);
}

TEST_F(FormSaverTest, NothingStoredOpensMaximizedAndRestoresToDesignBounds)
{
    const QRect design(30, 40, 300, 200);
    Form form = makeForm(design, true);
    form.saver->Restore();
    form.widget->show();
    settle();
    EXPECT_TRUE(form.widget->isMaximized());
    // Restore() had no bounds to apply, yet leaving the maximized state must still lead back to
    // the design geometry.
    form.widget->showNormal();
    settle();
    EXPECT_FALSE(form.widget->isMaximized());
    EXPECT_EQ(form.widget->geometry(), design);
}

TEST_F(FormSaverTest, MaximizedWindowKeepsItsNormalBounds)
{
    const QRect normal(50, 60, 300, 220);
    {
        Form form = makeForm({0, 0, 100, 100});
        form.widget->show();
        form.widget->setGeometry(normal);
        settle();
        form.widget->showMaximized();
        settle();
        // If maximizing left the geometry as it was, the checks below could not tell the normal
        // bounds from the maximized ones.
        ASSERT_NE(form.widget->geometry(), normal);
        // Saved while maximized: what goes into the file must be the bounds from before, not the
        // current geometry.
        form.saver->Save();
    }
    {
        RegistryStore reg(file());
        ASSERT_TRUE(reg.openKey(key(), false));
        EXPECT_TRUE(reg.readBool(QStringLiteral("Maximized")));
        EXPECT_EQ(reg.readInteger(QStringLiteral("Top")), 60);
        EXPECT_EQ(reg.readInteger(QStringLiteral("Width")), 300);
    }
    // The default here is not maximized, so the state can only come from the file.
    Form form = makeForm({0, 0, 100, 100});
    form.saver->Restore();
    form.widget->show();
    settle();
    EXPECT_TRUE(form.widget->isMaximized());
    // Back from minimized it is maximized again, not yet restored.
    form.widget->showMinimized();
    settle();
    form.widget->showMaximized();
    settle();
    EXPECT_TRUE(form.widget->isMaximized());
    EXPECT_NE(form.widget->geometry(), normal);
    form.widget->showNormal();
    settle();
    EXPECT_EQ(form.widget->geometry(), normal);
}

TEST_F(FormSaverTest, StoredBoundsAreKeptOnScreen)
{
    // Stored bounds are the client area's; it is the whole window, frame
    // included, that must end up in the work area.
    const QRect area = workArea();
    // Restores first, then shows and settles, because the frame's size is known only once the
    // window is on screen. The shared pointer keeps the window alive while the caller measures it.
    const auto shown = [&](const QRect& stored) {
        store(stored.y(), stored.x(), stored.height(), stored.width(), false);
        auto form = std::make_shared<Form>(makeForm({0, 0, 100, 100}));
        form->saver->Restore();
        form->widget->show();
        settle();
        return form;
    };
    {
        SCOPED_TRACE("on a screen that is gone, far to the right");
        const auto form = shown({area.right() + 2000, area.y() + 10, 300, 200});
        const QRect frame = form->widget->frameGeometry();
        EXPECT_TRUE(area.contains(frame));
        EXPECT_EQ(frame.right(), area.right());
        // Moving was enough, so the size must not change.
        EXPECT_EQ(form->widget->size(), QSize(300, 200));
    }
    {
        SCOPED_TRACE("taller than the work area");
        const auto form = shown({area.x() + 10, area.y() + 10, 300, area.height() + 500});
        const QRect frame = form->widget->frameGeometry();
        EXPECT_EQ(frame.top(), area.top());
        // The frame fills the height exactly, which leaves the client area whatever the title bar
        // and borders do not take.
        EXPECT_EQ(frame.height(), area.height());
        EXPECT_EQ(form->widget->width(), 300);
    }
    {
        SCOPED_TRACE("wider than the work area");
        // Sticks out by 50 on both sides: it starts 50 left of the area and is 100 wider.
        const auto form = shown({area.x() - 50, area.y() + 10, area.width() + 100, 200});
        const QRect frame = form->widget->frameGeometry();
        EXPECT_EQ(frame.left(), area.left());
        EXPECT_EQ(frame.width(), area.width());
        EXPECT_EQ(form->widget->height(), 200);
    }
}

TEST_F(FormSaverTest, StoredValuesNearTheIntegerLimitsStayOnScreen)
{
    // A damaged or hand-edited file: the edges must not wrap around while
    // the window is moved into the work area.
    const QRect area = workArea();
    // This is 2147483547, so adding a width of 300 passes the largest int by 200. Computing a
    // right or bottom edge in plain int would overflow.
    const int huge = std::numeric_limits<int>::max() - 100;
    const struct {
        int top, left, height, width;
    } cases[] = {
        {area.y() + 10, huge, 200, 300},
        {huge, area.x() + 10, 200, 300},
        {huge, huge, 200, 300},
        {area.y() + 10, 1000, 200, huge},
        {-huge, -huge, 200, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << "," << c.left << "," << c.height << "," << c.width);
        store(c.top, c.left, c.height, c.width, false);
        Form form = makeForm({0, 0, 100, 100});
        form.saver->Restore();
        form.widget->show();
        settle();
        EXPECT_TRUE(area.contains(form.widget->frameGeometry())) << form.widget->frameGeometry().x() << ","
                                                                  << form.widget->frameGeometry().y();
    }
}

TEST_F(FormSaverTest, ValueOfWrongTypeKeepsCurrentBounds)
{
    store(100, 120, 200, 250, false);
    {
        RegistryStore reg(file());
        ASSERT_TRUE(reg.openKey(key(), false));
        // The digits are the same but the type is now text, and the type decides.
        reg.writeString(QStringLiteral("Top"), QStringLiteral("100"));
    }
    Form form = makeForm({20, 30, 100, 100});
    form.saver->Restore();
    // Each value falls back alone: left, width and height come from the file, while the top stays
    // at the 30 given to makeForm().
    EXPECT_EQ(form.widget->geometry(), QRect(120, 30, 250, 200));
}

TEST_F(FormSaverTest, UnwritableRegistryIsNotAnError)
{
    // An ordinary file where a folder would be needed makes the path below it impossible to
    // create, whatever rights the test runs with.
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Form form = makeForm({20, 30, 100, 100});
    form.saver->SetRootKey(blocker + QStringLiteral("/registry.ini"));
    EXPECT_NO_THROW(form.saver->Save());
    EXPECT_NO_THROW(form.saver->Restore());
    EXPECT_EQ(form.widget->geometry(), QRect(20, 30, 100, 100));
}

TEST_F(FormSaverTest, AutomaticSaverRestoresOnLoadAndSavesWhenTheWindowGoes)
{
    store(100, 120, 200, 250, false);
    {
        Form form = makeForm({20, 30, 100, 100});
        form.saver->SetAutomatic(true);
        // Restores at once, so the file, path, key and automatic flag all have to be set before
        // this call.
        form.saver->Loaded();
        EXPECT_EQ(form.widget->geometry(), QRect(120, 100, 250, 200));
        form.widget->show();
        // The arguments are x, y, width, height. Nothing calls Save(), so finding 140 as Left and
        // 210 as Height below shows that the end of the form stored them.
        form.widget->setGeometry(140, 110, 260, 210);
        settle();
    }
    RegistryStore reg(file());
    ASSERT_TRUE(reg.openKey(key(), false));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Left")), 140);
    EXPECT_EQ(reg.readInteger(QStringLiteral("Height")), 210);
}
