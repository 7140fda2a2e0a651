// The message boxes as the user meets them: kind, text and title, and no
// wait cursor over a box that waits for an answer.
#include "controls/MessageBoxes.h"

#include "util/SystemFuncs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

TEST(TMessageBoxesTest, ShowsTheTextWithTheKindsIconAndNoWaitCursor)
{
    const struct {
        TMessageKind kind;
        QMessageBox::Icon icon;
    } rows[] = {
        {TMessageKind::Information, QMessageBox::Information},
        {TMessageKind::Warning, QMessageBox::Warning},
        {TMessageKind::Error, QMessageBox::Critical},
        {TMessageKind::Confirmation, QMessageBox::Question},
    };
    // The boxes are given no title by the caller; the one expected below is this name.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvantis (Draftwell Edition)"));
    for (const auto& row : rows) {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // A marker that is never followed. The expected result is null, so starting from null
        // would pass even if the timer's code never ran.
        const QCursor* cursor = reinterpret_cast<const QCursor*>(1);
        // ShowMessage does not return until the box is closed. The timer is queued before the call
        // and fires inside the box's own event loop, while the box is up.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            cursor = QGuiApplication::overrideCursor();
            // Return presses the default button, which closes the box and lets ShowMessage come
            // back.
            QTest::keyClick(box, Qt::Key_Return);
        });
        BeginWait();
        TMessageBoxes().ShowMessage(row.kind, QStringLiteral("You must specify a valid user name for login."));
        // An assertion, because the next check reads through this pointer. The box may lift the
        // wait cursor only while it is open.
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << "the caller's wait goes on";
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EndWait();
        // One EndWait matches the one BeginWait, so the box must not have left a cursor of its own
        // behind.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        EXPECT_EQ(text, QStringLiteral("You must specify a valid user name for login."));
        EXPECT_EQ(title, QStringLiteral("Corvantis (Draftwell Edition)"));
        EXPECT_EQ(icon, row.icon);
        EXPECT_EQ(cursor, nullptr);
    }
}

// A text of thousands of lines (a run naming every row it skipped) still
// fits the screen: it scrolls to its last line, and OK stays in reach.
TEST(TMessageBoxesTest, ATextTallerThanTheScreenScrollsWithOkInReach)
{
    QStringList pairs;
    for (int i = 0; i < 3000; ++i)
        pairs.append(QStringLiteral("BULK-%1 with BULK-%2").arg(i).arg(i + 1));
    // The pairs are joined by commas without line breaks, so the height comes from wrapping alone.
    const QString text = QStringLiteral("Skipped, as the link exists already: %1.").arg(pairs.join(", "));
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    QString shown;
    bool fits = false, lastLineInView = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        // The frame counts too: the title bar and borders have to fit into the screen space left
        // free by the desktop.
        fits = box->frameGeometry().height() <= room.height();
        // The box may hold other labels, so the message is found by its exact text.
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text() != text)
                continue;
            shown = label->text();
            // Climbs from the label to the scroll area around it. If there is none, lastLineInView
            // stays false and the test fails.
            for (QWidget* w = label->parentWidget(); w; w = w->parentWidget()) {
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                    QApplication::processEvents();
                    // The label's lower edge in viewport coordinates: once scrolled to the end, it
                    // must not lie below the viewport.
                    lastLineInView = label->mapTo(area->viewport(), QPoint(0, label->height())).y() <=
                                     area->viewport()->height();
                    break;
                }
            }
        }
        // Without this key the box would stay open and the test would never end.
        QTest::keyClick(box, Qt::Key_Return);
    });
    TMessageBoxes().ShowMessage(TMessageKind::Information, text);
    EXPECT_EQ(shown, text) << "the same text, whole";
    EXPECT_TRUE(fits);
    EXPECT_TRUE(lastLineInView);
}
