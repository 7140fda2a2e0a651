// The message boxes as the user meets them: kind, text and title, and no
// wait cursor over a box that waits for an answer.
#include "controls/MessageBoxes.h"

#include "util/SystemFuncs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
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
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Corvantis (Draftwell Edition)"));
    for (const auto& row : rows) {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        const QCursor* cursor = reinterpret_cast<const QCursor*>(1);
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            cursor = QGuiApplication::overrideCursor();
            QTest::keyClick(box, Qt::Key_Return);
        });
        BeginWait();
        TMessageBoxes().ShowMessage(row.kind, QStringLiteral("You must specify a valid user name for login."));
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << "the caller's wait goes on";
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        EndWait();
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        EXPECT_EQ(text, QStringLiteral("You must specify a valid user name for login."));
        EXPECT_EQ(title, QStringLiteral("Corvantis (Draftwell Edition)"));
        EXPECT_EQ(icon, row.icon);
        EXPECT_EQ(cursor, nullptr);
    }
}
