/*
 * Supplies what the picker windows have in common: icons, access to the application data, and
 * small helpers for selections, buttons, window placement and error text. Icons come from two
 * sources: the tool bar ones are asked of the current style, while folders, products and the root
 * are painted once by DrawnPicture and then served from a cache that ends with the application.
 * CreateFormSaver and SaveFormPosition form a pair, the first called when a window is built and
 * the second when it goes; both log a std::exception as a warning, so a lost window position does
 * not stop a picker.
 */
#include "PickerSupport.h"

#include "appdata/ApplicationData.h"
#include "settings/Settings.h"
#include "util/FormSaver.h"
#include "util/RegistryStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPolygonF>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace pickers {

TApplicationData& RequireApplicationData()
{
    TApplicationData* data = ApplicationData();
    if (!data)
        throw std::logic_error("The application data module does not exist.");
    return *data;
}

namespace {

QIcon StandardPicture(QStyle::StandardPixmap which)
{
    // Asked of the style on each call and not cached, so the picture follows a change of style.
    return QApplication::style() ? QApplication::style()->standardIcon(which) : QIcon();
}

// The drawn pictures, kept until the application goes (pixmaps must not
// outlive it).
QHash<int, QIcon>* drawnPictures = nullptr;

void ForgetDrawnPictures()
{
    delete drawnPictures;
    // Null again, so that a later application object in the same process starts a new cache and
    // registers its clean-up again.
    drawnPictures = nullptr;
}

// A picture drawn on a 16 by 16 grid, at the sizes the lists ask for, so
// that large icons are drawn large rather than blown up.
QIcon DrawnPicture(int key, const std::function<void(QPainter&)>& draw)
{
    // The first drawing creates the cache and registers its removal together, so the routine is
    // registered once for each cache.
    if (!drawnPictures) {
        drawnPictures = new QHash<int, QIcon>();
        qAddPostRoutine(ForgetDrawnPictures);
    }
    // A known key returns its icon without running draw, so each key must stand for exactly one
    // drawing. A variant such as open or closed needs a key of its own.
    if (const auto found = drawnPictures->constFind(key); found != drawnPictures->constEnd())
        return *found;
    QIcon icon;
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawing code works in grid units whatever the pixmap size. At 24 pixels the factor is
        // 1.5, so x = 14.5 lands at 21.75 and a pen 0.8 wide becomes 1.2 pixels.
        painter.scale(size / 16.0, size / 16.0);
        draw(painter);
        // Painting has to be finished before the icon takes the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    drawnPictures->insert(key, icon);
    return icon;
}

enum DrawnKey { ClosedFolderKey, OpenFolderKey, ProductKey, RootKey };

void DrawPolygon(QPainter& painter, std::initializer_list<QPointF> points, const QColor& fill, const QColor& line)
{
    // The pen width is in grid units too, so outlines grow with the icon.
    painter.setPen(QPen(line, 0.8));
    painter.setBrush(fill);
    painter.drawPolygon(QPolygonF(QList<QPointF>(points)));
}

} // namespace

QIcon CategoryPicture(bool open)
{
    const QColor line(0xA0, 0x74, 0x16);
    if (!open) {
        return DrawnPicture(ClosedFolderKey, [line](QPainter& p) {
            // The back with its tab comes first; the front is painted over it and hides its lower
            // part. The order of the calls is the stacking order here and in the pictures below.
            DrawPolygon(p, {{1.5, 3}, {6, 3}, {7.5, 4.5}, {14.5, 4.5}, {14.5, 13.5}, {1.5, 13.5}},
                        QColor(0xE0, 0xA8, 0x2E), line);
            DrawPolygon(p, {{1.5, 6}, {14.5, 6}, {14.5, 13.5}, {1.5, 13.5}}, QColor(0xF6, 0xCF, 0x62), line);
        });
    }
    return DrawnPicture(OpenFolderKey, [line](QPainter& p) {
        DrawPolygon(p, {{1.5, 3}, {6, 3}, {7.5, 4.5}, {13.5, 4.5}, {13.5, 7}, {1.5, 7}, {1.5, 13.5}},
                    QColor(0xD0, 0x96, 0x22), line);
        // The sheet of paper has no outline. It lies between the back and the tilted front, which
        // covers its lower edge from y = 7 on.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xFF, 0xFF));
        p.drawRect(QRectF(3, 5.5, 9.5, 3));
        DrawPolygon(p, {{3.5, 7}, {15.5, 7}, {13, 13.5}, {1, 13.5}}, QColor(0xF8, 0xD8, 0x78), line);
    });
}

QIcon ProductPicture()
{
    return DrawnPicture(ProductKey, [](QPainter& p) {
        const QColor line(0x6E, 0x4A, 0x22);
        // Three faces share the corner (8, 7.5): the lid, then the left and the right side in
        // darker shades. A corner moved in one face must move in its neighbours, or gaps appear.
        DrawPolygon(p, {{8, 1.5}, {14.5, 4.5}, {8, 7.5}, {1.5, 4.5}}, QColor(0xE4, 0xB8, 0x7C), line);
        DrawPolygon(p, {{1.5, 4.5}, {8, 7.5}, {8, 14.5}, {1.5, 11.5}}, QColor(0xC8, 0x92, 0x54), line);
        DrawPolygon(p, {{8, 7.5}, {14.5, 4.5}, {14.5, 11.5}, {8, 14.5}}, QColor(0xA8, 0x74, 0x3C), line);
        // The tape across the lid.
        p.setPen(QPen(QColor(0xF4, 0xE6, 0xC8), 1.2));
        p.drawLine(QPointF(4.8, 3), QPointF(11.2, 6));
    });
}

QIcon RootCategoryPicture()
{
    return DrawnPicture(RootKey, [](QPainter& p) {
        const QColor body(0x2F, 0x6F, 0xC0);
        const QColor line(0x1C, 0x46, 0x7E);
        DrawPolygon(p, {{4, 7.5}, {5.6, 4}, {10.6, 4}, {12.6, 7.5}}, body, line);
        p.setPen(QPen(line, 0.8));
        p.setBrush(body);
        p.drawRoundedRect(QRectF(1, 7.2, 14, 4.6), 1.6, 1.6);
        // The windows are filled without an outline; the wheels after them need a pen again, so it
        // is set anew.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xDD, 0xEE, 0xFF));
        p.drawRect(QRectF(6, 4.8, 1.9, 2.4));
        p.drawRect(QRectF(8.5, 4.8, 1.9, 2.4));
        p.setPen(QPen(QColor(0x22, 0x22, 0x22), 0.8));
        p.setBrush(QColor(0x44, 0x44, 0x44));
        p.drawEllipse(QPointF(4.5, 12), 1.8, 1.8);
        p.drawEllipse(QPointF(11.5, 12), 1.8, 1.8);
    });
}

QIcon BackPicture()
{
    return StandardPicture(QStyle::SP_ArrowBack);
}

QIcon UpPicture()
{
    return StandardPicture(QStyle::SP_FileDialogToParent);
}

QIcon ViewsPicture()
{
    return StandardPicture(QStyle::SP_FileDialogDetailedView);
}

TMessageBoxesHolder::TMessageBoxesHolder(IMessageBoxes* given, QWidget* parent)
    : own_(std::make_unique<TMessageBoxes>(parent)), given_(given)
{
}

QString ErrorText(const std::exception_ptr& error)
{
    // An exception_ptr can be examined only by throwing it again. The pointer must not be null;
    // RunHandled meets this by passing the exception it has just caught.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QList<int> SelectedRowNumbers(const QItemSelectionModel& selection)
{
    // From the indexes, not selectedRows(): a row selected in one column
    // only counts too.
    QList<int> rows;
    // One index arrives per selected cell, in no promised order. Cells (4,0), (1,0) and (1,1) give
    // 4, 1, 1, which sort to 1, 1, 4 and shrink to 1, 4.
    for (const QModelIndex& index : selection.selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    // std::unique drops only equal neighbours, so it relies on the sort before it.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void BindButton(QAbstractButton* button, QAction* action)
{
    // The changed signal reports later changes only, so the present state is copied once here.
    button->setEnabled(action->isEnabled());
    // The button is the context object: the connection ends when either side is destroyed, and the
    // lambda never meets a dead button.
    QObject::connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
    QObject::connect(button, &QAbstractButton::clicked, action, [action] {
        if (action->isEnabled())
            action->trigger();
    });
}

void CenterOnScreen(QWidget* window)
{
    // A window without a screen falls back to the primary one; with no screen at all it stays
    // where it is.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes the title bar and borders, and move() places the frame's corner as well,
    // so the whole window is centred and not just its contents.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void DeleteChildWidgets(QWidget* parent)
{
    // Direct children only: each deletes its own descendants, and listing those too would delete
    // them twice. The list is a copy, so it stays intact while the children leave their parent.
    const QList<QWidget*> children = parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

TFormSaver* CreateFormSaver(QWidget* window, const QString& key)
{
    auto* saver = new TFormSaver(window);
    // Every option, the key, the path and the root key are set before Restore, which reads the
    // position by them.
    saver->SetAutomatic(false);
    saver->SetDefaultMaximized(false);
    saver->SetKeepOnScreen(true);
    saver->SetKey(key);
    saver->SetPath(PositionRegistryKey());
    // The module is optional here, unlike in RequireApplicationData: without it the saver keeps
    // the root key it started with.
    if (TApplicationData* data = ApplicationData())
        saver->SetRootKey(data->GetSettings().RootKey());
    try {
        saver->Restore();
    } catch (const std::exception& e) {
        qWarning("Window position not restored: %s", e.what());
    }
    return saver;
}

void SaveFormPosition(TFormSaver* saver)
{
    // Null is accepted, so a window can call this even if it never got a saver.
    if (!saver)
        return;
    try {
        saver->Save();
    } catch (const std::exception& e) {
        qWarning("Window position not saved: %s", e.what());
    }
}

} // namespace pickers
