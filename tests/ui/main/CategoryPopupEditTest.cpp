// The "Look in:" box's pop-up: deep category names stay readable, the
// pop-up growing as wide as its rows need, never wider than the screen.
#include "main/CategoryPopupEdit.h"

#include <QApplication>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

struct DeepTree {
    DeepTree()
    {
        window.resize(400, 80);
        edit = new TCategoryPopupEdit(&window);
        edit->setGeometry(10, 10, 248, 24);
        tree = new QTreeView;
        tree->setHeaderHidden(true);
        tree->setModel(&model);
        QStandardItem* parent = model.invisibleRootItem();
        for (int level = 1; level <= 16; ++level) {
            auto* item = new QStandardItem(QStringLiteral("Category of level %1").arg(level));
            parent->appendRow(item);
            parent = item;
            levels.append(item);
        }
        edit->SetPopupControl(tree);
        window.show();
    }
    QModelIndex Level(int level) const { return levels.at(level - 1)->index(); }
    // Whether the row's whole name shows in the pop-up.
    bool NameShows(int level) const
    {
        const QRect row = tree->visualRect(Level(level));
        const int text = tree->fontMetrics().horizontalAdvance(levels.at(level - 1)->text());
        return row.isValid() && row.width() >= text && row.right() < tree->viewport()->width();
    }
    QRect PopupGeometry() const { return tree->window()->geometry(); }

    QWidget window;
    QStandardItemModel model;
    QList<QStandardItem*> levels;
    TCategoryPopupEdit* edit = nullptr;
    QTreeView* tree = nullptr;
};

} // namespace

TEST(CategoryPopupEdit, DeepNamesShowWithinTheScreen)
{
    DeepTree t;
    const QRect screen = t.window.screen()->availableGeometry();
    // As the main window does: showing the pop-up brings the chosen node into view.
    QObject::connect(t.edit, &TCategoryPopupEdit::Popup, t.tree, [&] { t.tree->scrollTo(t.Level(12)); });
    t.edit->ShowPopup();
    QApplication::processEvents();
    ASSERT_TRUE(t.edit->PopupVisible());
    EXPECT_TRUE(t.NameShows(12));
    EXPECT_TRUE(screen.contains(t.PopupGeometry())) << t.PopupGeometry().width();

    // Opened further while it shows.
    for (int level = 12; level < 16; ++level)
        t.tree->expand(t.Level(level));
    QApplication::processEvents();
    EXPECT_TRUE(t.NameShows(16));
    EXPECT_TRUE(screen.contains(t.PopupGeometry()));
    t.edit->ClosePopup();

    // A name longer than the screen is wide: the pop-up takes the screen's width, no more.
    t.levels.at(15)->setText(QString(500, QLatin1Char('W')));
    QObject::disconnect(t.edit, &TCategoryPopupEdit::Popup, nullptr, nullptr);
    t.edit->ShowPopup();
    QApplication::processEvents();
    EXPECT_EQ(t.PopupGeometry().width(), screen.width());
    t.edit->ClosePopup();

    // Short names keep the box's usual pop-up.
    t.tree->collapseAll();
    t.edit->ShowPopup();
    QApplication::processEvents();
    EXPECT_EQ(t.PopupGeometry().width(), 248);
}
