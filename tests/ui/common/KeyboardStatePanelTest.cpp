// The status bar's keyboard panel: lit while a lock key is on, INS and OVR
// switched by Insert, read again after every key.
#include "common/KeyboardStatePanel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

TEST(KeyboardStatePanel, ShowsTheLockKeysAndSwitchesInsertAndOverwrite)
{
    TKeyboardState state{true, true, false, true};
    int reads = 0;
    QLineEdit edit;
    TKeyboardStatePanel panel;
    panel.SetReader([&] {
        ++reads;
        return state;
    });
    EXPECT_TRUE(panel.CapsLabel()->isEnabled());
    EXPECT_FALSE(panel.NumLabel()->isEnabled());
    EXPECT_TRUE(panel.ScrollLabel()->isEnabled());
    EXPECT_EQ(panel.InsertLabel()->text(), "INS");

    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QApplication::setActiveWindow(&edit);
    ASSERT_EQ(QApplication::focusWidget(), &edit);

    // Caps Lock pressed: read again at once.
    state = {true, false, true, false};
    const int before = reads;
    QTest::keyClick(&edit, Qt::Key_CapsLock);
    EXPECT_GT(reads, before);
    EXPECT_FALSE(panel.CapsLabel()->isEnabled());
    EXPECT_TRUE(panel.NumLabel()->isEnabled());
    EXPECT_FALSE(panel.ScrollLabel()->isEnabled());

    QTest::keyClick(&edit, Qt::Key_Insert);
    EXPECT_EQ(panel.InsertLabel()->text(), "OVR");
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(panel.InsertLabel()->text(), "OVR");
    QTest::keyClick(&edit, Qt::Key_Insert);
    EXPECT_EQ(panel.InsertLabel()->text(), "INS");

    // A system that does not say leaves every lock key greyed.
    state = {false, true, true, true};
    panel.Refresh();
    EXPECT_FALSE(panel.CapsLabel()->isEnabled());
    EXPECT_FALSE(panel.NumLabel()->isEnabled());
    EXPECT_FALSE(panel.CapsLabel()->toolTip().isEmpty());
}

// Under an X server the state is the server's: Caps Lock switched there is
// seen here.
TEST(KeyboardStatePanel, ReadsTheXServersIndicators)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no X server (platform " << QGuiApplication::platformName().toStdString() << ")";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        GTEST_SKIP() << "no xdotool";
    const TKeyboardState before = ReadKeyboardState();
    ASSERT_TRUE(before.Known);
    QProcess::execute(xdotool, {QStringLiteral("key"), QStringLiteral("Caps_Lock")});
    const TKeyboardState after = ReadKeyboardState();
    EXPECT_NE(after.CapsLock, before.CapsLock);
    QProcess::execute(xdotool, {QStringLiteral("key"), QStringLiteral("Caps_Lock")});
    EXPECT_EQ(ReadKeyboardState().CapsLock, before.CapsLock);
}
