/*
 * Puts a header with filter buttons, a group-by box and a filter bar around a tree view, and keeps
 * grouping, sorting, filter and column layout in step. Rows pass from the source model through
 * filterModel_, which hides rows, to rows_, which groups and sorts them, and then to the view; row
 * numbers are translated back the same way. The header, the box and the bar hold no such state:
 * they call TGrid and repaint from what it answers. Before a change may put the focused record out
 * of sight, the view is asked whether that record may be left. Columns are named by key in filters
 * and layout files and by number everywhere else.
 */
#include "Grid.h"

#include "GridFilterDialogs.h"

#include "appdata/ApplicationData.h"

#include <QApplication>
#include <QCheckBox>
#include <QDrag>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QStyleOptionHeader>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

// Widths in pixels. sectionSizeFromContents, paintSection and the group-by box all reserve room by
// them, so captions, marks and buttons don't overlap.
constexpr int FilterButtonWidth = 14;
constexpr int SortMarkWidth = 10;

QByteArray mimeOf(const TGrid* grid, int column)
{
    // The grid's address and the column, such as "140001 3". The address ties a drag to the grid
    // it began in; it means something only inside this process.
    return QByteArray::number(quintptr(grid)) + ' ' + QByteArray::number(column);
}

// The column a drag of this grid carries; -1 for another grid's drag.
int columnOf(const TGrid* grid, const QMimeData* mime, const char* type)
{
    if (!mime || !mime->hasFormat(QString::fromLatin1(type)))
        return -1;
    const QList<QByteArray> parts = mime->data(QString::fromLatin1(type)).split(' ');
    if (parts.size() != 2 || parts[0].toULongLong() != quintptr(grid))
        return -1;
    // Text that is no number gives -1 as well, so callers need just one test for "not ours".
    bool ok = false;
    const int column = parts[1].toInt(&ok);
    return ok ? column : -1;
}

void drawSortMark(QPainter* painter, const QRect& rect, Qt::SortOrder order, const QColor& color)
{
    // A triangle 7 wide and 4 high around the centre. Since y grows downwards, ascending has its
    // tip at y - 2 and points up.
    const QPointF c = QRectF(rect).center();
    QPainterPath path;
    if (order == Qt::AscendingOrder) {
        path.moveTo(c.x() - 3.5, c.y() + 2);
        path.lineTo(c.x() + 3.5, c.y() + 2);
        path.lineTo(c.x(), c.y() - 2);
    } else {
        path.moveTo(c.x() - 3.5, c.y() - 2);
        path.lineTo(c.x() + 3.5, c.y() - 2);
        path.lineTo(c.x(), c.y() + 2);
    }
    path.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, color);
    painter->restore();
}

// A grouped column leaves the header, unless no other column shows: rows
// with no shown column have no height, so the groups would vanish with it.
bool mayHideForGrouping(const QHeaderView* header, int column)
{
    // A column that is hidden already was not hidden by the grouping, so it must not enter
    // hiddenByGrouping_: Layout would then save it as shown.
    if (header->isSectionHidden(column))
        return false;
    for (int other = 0; other < header->count(); ++other) {
        if (other != column && !header->isSectionHidden(other))
            return true;
    }
    return false;
}

} // namespace

// ---- TGridHeader

TGridHeader::TGridHeader(TGrid* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setTextElideMode(Qt::ElideRight);
    // Qt's own indicator knows one sorted column only; paintSection draws a mark for every sort
    // key instead.
    setSortIndicatorShown(false);
    setAcceptDrops(true);
    // Moves have to arrive without a pressed button too, for the filter button to light up under
    // the pointer.
    setMouseTracking(true);
}

QRect TGridHeader::FilterButtonRect(int logical) const
{
    // An empty rectangle means "no button here", for painting and for clicks alike.
    if (!grid_->Options().Filtering || logical < 0 || logical == grid_->PreviewColumn() || isSectionHidden(logical))
        return {};
    const int left = sectionViewportPosition(logical);
    const int size = sectionSize(logical);
    if (size < FilterButtonWidth + 8)
        return {};
    // A section from 50 to 149 gets its button at 50 + 100 - 14 - 2 = 134, leaving 2 pixels at the
    // right. paintSection works out the same place from its own rectangle; the two must agree, or
    // the drawn button is not the one that reacts.
    return QRect(left + size - FilterButtonWidth - 2, (height() - FilterButtonWidth) / 2, FilterButtonWidth,
                 FilterButtonWidth);
}

QSize TGridHeader::sectionSizeFromContents(int logical) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logical);
    // FitCaptions takes its minimum width from here. Room for the sort mark is added even to an
    // unsorted column, so that sorting it later does not cut its caption.
    if (grid_->Options().Filtering)
        size.rwidth() += FilterButtonWidth + 4;
    size.rwidth() += SortMarkWidth;
    return size;
}

void TGridHeader::paintSection(QPainter* painter, const QRect& rect, int logical) const
{
    if (!rect.isValid())
        return;
    QStyleOptionHeader option;
    initStyleOption(&option);
    initStyleOptionForIndex(&option, logical);
    option.rect = rect;
    // Keeps the style from drawing an arrow of its own beside the mark drawn below.
    option.sortIndicator = QStyleOptionHeader::None;
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);

    int reserved = 0;
    const QRect button = FilterButtonRect(logical);
    // The right edge is shared out from the outside in. In a section from 0 to 99, sorted and with
    // a button, 28 is reserved: the caption gets 0 to 71, the mark starts at 72 and the button at
    // 84.
    if (button.isValid())
        reserved += FilterButtonWidth + 4;
    Qt::SortOrder order = Qt::AscendingOrder;
    bool sorted = false;
    for (const TGridSortKey& key : grid_->SortKeys())
        if (key.column == logical) {
            sorted = true;
            order = key.order;
        }
    if (sorted)
        reserved += SortMarkWidth;

    QStyleOptionHeader label = option;
    label.rect = rect.adjusted(0, 0, -reserved, 0);
    // A caption wider than its room ends in "..." rather than being clipped
    // at both sides, which would show a piece of it as if it were all.
    const QRect textRoom = style()->subElementRect(QStyle::SE_HeaderLabel, &label, this);
    label.text = label.fontMetrics.elidedText(label.text, textElideMode(), textRoom.width(), Qt::TextShowMnemonic);
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    const QColor text = palette().color(QPalette::ButtonText);
    if (sorted) {
        const QRect mark(rect.right() - reserved + 1, rect.top(), SortMarkWidth, rect.height());
        drawSortMark(painter, mark, order, text);
    }
    if (button.isValid()) {
        // The filter button: marked while the column is filtered.
        const bool filtered = grid_->Filter().HasColumnFilter(grid_->ColumnKey(logical));
        const QRect area(rect.right() - FilterButtonWidth - 1, rect.top() + (rect.height() - FilterButtonWidth) / 2,
                         FilterButtonWidth, FilterButtonWidth);
        // Asked at paint time, not stored; mouseMoveEvent repaints the viewport so that this is
        // looked at again.
        const bool hot = underMouse() && area.contains(mapFromGlobal(QCursor::pos()));
        if (hot) {
            painter->setPen(palette().color(QPalette::Mid));
            painter->setBrush(palette().color(QPalette::Light));
            painter->drawRect(area.adjusted(0, 0, -1, -1));
        }
        // A funnel: plain, or in the highlight colour while the column is filtered.
        const QRectF f = QRectF(area).adjusted(3, 3, -3, -3);
        QPainterPath funnel;
        funnel.moveTo(f.left(), f.top());
        funnel.lineTo(f.right(), f.top());
        funnel.lineTo(f.center().x() + 1, f.center().y());
        funnel.lineTo(f.center().x() + 1, f.bottom());
        funnel.lineTo(f.center().x() - 1, f.bottom() - 1.5);
        funnel.lineTo(f.center().x() - 1, f.center().y());
        funnel.closeSubpath();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(funnel, filtered ? palette().color(QPalette::Highlight)
                                           : palette().color(QPalette::Mid));
    }
    painter->restore();
}

void TGridHeader::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int logical = logicalIndexAt(pos);
    dragging_ = false;
    if (event->button() == Qt::LeftButton && logical >= 0) {
        const QRect button = FilterButtonRect(logical);
        // The area that takes the press is a little larger than the button, by 1 pixel at the
        // sides and 2 above and below.
        if (button.isValid() && button.adjusted(-1, -2, 1, 2).contains(pos)) {
            pressed_ = -1;
            emit FilterButtonClicked(logical);
            // The base class does not see this press, so a click on the filter button neither
            // sorts nor resizes nor moves the column.
            event->accept();
            return;
        }
        // Near a section's edge the press resizes it.
        const int left = sectionViewportPosition(logical);
        const int right = left + sectionSize(logical);
        const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
        // With a section from 50 to 150 and a grip of 4, presses from 55 to 145 may become a click
        // or a drag. Outside that, pressed_ stays -1 and only the base class acts on the press.
        pressed_ = (pos.x() - left > grip && right - pos.x() > grip) ? logical : -1;
        pressPos_ = pos;
    } else {
        pressed_ = -1;
    }
    QHeaderView::mousePressEvent(event);
}

void TGridHeader::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Moves inside the header, with 8 pixels to spare above and below, are left to the base class,
    // which moves or resizes sections. Only leaving that band turns the press into a drag for
    // grouping.
    if (pressed_ >= 0 && (event->buttons() & Qt::LeftButton) && grid_->Options().Grouping &&
        (pos.y() < -8 || pos.y() > height() + 8) &&
        (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // Out of the header: the column is dragged towards the group-by box.
        const int column = pressed_;
        pressed_ = -1;
        dragging_ = true;
        // The header's own press ends here, where it began.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pressPos_), mapToGlobal(QPointF(pressPos_)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // Sent straight to the base class, not through this class's own handler, so it ends the
        // base's press without counting as a click that sorts.
        QHeaderView::mouseReleaseEvent(&release);
        auto* mime = new QMimeData;
        // The data belongs to the drag once set, and Qt deletes the drag itself after exec;
        // nothing here may delete either of them.
        mime->setData(QString::fromLatin1(GridColumnMimeType), mimeOf(grid_, column));
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        QStyleOptionHeader option;
        initStyleOption(&option);
        initStyleOptionForIndex(&option, column);
        QPixmap picture(std::max(40, sectionSize(column)), height());
        picture.fill(Qt::transparent);
        {
            // The painter must be finished before the picture is handed on, hence the inner block.
            QPainter painter(&picture);
            option.rect = picture.rect();
            style()->drawControl(QStyle::CE_Header, &option, &painter, this);
        }
        drag->setPixmap(picture);
        drag->setHotSpot(QPoint(picture.width() / 2, picture.height() / 2));
        drag->exec(Qt::MoveAction);
        event->accept();
        return;
    }
    QHeaderView::mouseMoveEvent(event);
    // Repaints on every move, since the highlighted filter button may have changed.
    viewport()->update();
}

void TGridHeader::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int logical = logicalIndexAt(pos);
    // A click starts and ends in the same section, away from its edges, and moves less than a drag
    // would.
    const bool click = pressed_ >= 0 && logical == pressed_ && !dragging_ &&
                       (pos - pressPos_).manhattanLength() < QApplication::startDragDistance();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    pressed_ = -1;
    dragging_ = false;
    // The base class finishes its own press first. SortClicked comes last because its receivers
    // may sort and change columns, which must not happen in the middle of the base's handling; the
    // values it needs were read before.
    QHeaderView::mouseReleaseEvent(event);
    if (click && event->button() == Qt::LeftButton)
        emit SortClicked(logical, modifiers);
}

void TGridHeader::dragEnterEvent(QDragEnterEvent* event)
{
    // Only a level dragged out of the group-by box is taken. A column dragged out of this header
    // carries the other type and is refused here.
    if (columnOf(grid_, event->mimeData(), GridGroupMimeType) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TGridHeader::dragMoveEvent(QDragMoveEvent* event)
{
    if (columnOf(grid_, event->mimeData(), GridGroupMimeType) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TGridHeader::dropEvent(QDropEvent* event)
{
    // A grouping column dragged back to the header groups no more.
    const int column = columnOf(grid_, event->mimeData(), GridGroupMimeType);
    if (column < 0) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    grid_->Ungroup(column);
}

// ---- TGridGroupBox

TGridGroupBox::TGridGroupBox(TGrid* grid) : QWidget(grid), grid_(grid)
{
    setAcceptDrops(true);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Mid);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TGridGroupBox::sizeHint() const
{
    // Room for two levels at least, and for every level there is.
    const int levels = std::max<int>(2, int(grid_->GroupColumns().size()));
    // With a font height of 16 a level is 24 high and the step is 14: two levels need 4 + 14 + 24
    // + 4 = 46.
    return {200, 4 + (levels - 1) * LevelStep() + fontMetrics().height() + 8 + 4};
}

int TGridGroupBox::LevelStep() const
{
    // Less than the height of a level, so neighbours overlap vertically and the box stays low;
    // they don't cover each other because each starts to the right of the one before.
    return fontMetrics().height() - 2;
}

QRect TGridGroupBox::ItemRect(int position) const
{
    const QList<int> columns = grid_->GroupColumns();
    if (position < 0 || position >= columns.size())
        return {};
    const int height = fontMetrics().height() + 8;
    // Places are worked out from the captions each time, so nothing has to be updated when a
    // caption or the order changes. Captions 40 and 60 wide give a first item from 8, 66 wide, and
    // a second from 8 + 66 + 8 = 82.
    int left = 8;
    for (int i = 0; i < position; ++i)
        left += fontMetrics().horizontalAdvance(grid_->ColumnCaption(columns[i])) + 16 + SortMarkWidth + 8;
    const int width = fontMetrics().horizontalAdvance(grid_->ColumnCaption(columns[position])) + 16 + SortMarkWidth;
    // Each level a little lower than the one before, as the tree goes; a
    // level on the row of the one before would have the connector drawn
    // through its caption.
    const int top = 4 + position * LevelStep();
    return QRect(left, top, width, height);
}

int TGridGroupBox::ItemAt(const QPoint& pos) const
{
    for (int i = 0; i < grid_->GroupColumns().size(); ++i)
        if (ItemRect(i).contains(pos))
            return i;
    return -1;
}

int TGridGroupBox::DropPosition(const QPoint& pos) const
{
    // Only the horizontal place counts, measured against the items' centres. The result is the
    // level to insert before, with count meaning after the last; it still counts a level that is
    // being moved, which GroupBy allows for.
    const int count = int(grid_->GroupColumns().size());
    for (int i = 0; i < count; ++i)
        if (pos.x() < ItemRect(i).center().x())
            return i;
    return count;
}

void TGridGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QList<int> columns = grid_->GroupColumns();
    if (columns.isEmpty()) {
        painter.setPen(palette().color(QPalette::Light));
        painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromLatin1(EmptyText));
        return;
    }
    for (int i = 0; i < columns.size(); ++i) {
        const QRect item = ItemRect(i);
        if (i > 0) {
            // A connector from the level above.
            const QRect above = ItemRect(i - 1);
            painter.setPen(palette().color(QPalette::Dark));
            // Down from the left part of the level above to the middle of this one, then across to
            // its left edge.
            painter.drawLine(above.left() + 10, above.bottom(), above.left() + 10, item.center().y());
            painter.drawLine(above.left() + 10, item.center().y(), item.left(), item.center().y());
        }
        QStyleOptionHeader option;
        option.initFrom(this);
        option.rect = item;
        option.text = grid_->ColumnCaption(columns[i]);
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.state |= QStyle::State_Raised;
        style()->drawControl(QStyle::CE_HeaderSection, &option, &painter, this);
        QStyleOptionHeader label = option;
        label.rect = item.adjusted(4, 0, -SortMarkWidth - 2, 0);
        style()->drawControl(QStyle::CE_HeaderLabel, &label, &painter, this);
        // A grouping column without a sort key is marked as ascending.
        Qt::SortOrder order = Qt::AscendingOrder;
        for (const TGridSortKey& key : grid_->SortKeys())
            if (key.column == columns[i])
                order = key.order;
        drawSortMark(&painter, QRect(item.right() - SortMarkWidth - 2, item.top(), SortMarkWidth, item.height()), order,
                     palette().color(QPalette::ButtonText));
    }
}

void TGridGroupBox::mousePressEvent(QMouseEvent* event)
{
    pressed_ = event->button() == Qt::LeftButton ? ItemAt(event->position().toPoint()) : -1;
    pressPos_ = event->position().toPoint();
}

void TGridGroupBox::mouseMoveEvent(QMouseEvent* event)
{
    // Below the drag distance the press may still become a click, which mouseReleaseEvent handles.
    if (pressed_ < 0 || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressPos_).manhattanLength() < QApplication::startDragDistance())
        return;
    const int column = grid_->GroupColumns().value(pressed_, -1);
    // Cleared before the drag starts, so that the release that ends it is not taken for a click.
    // The default of -1 above covers a level that has gone since the press.
    pressed_ = -1;
    if (column < 0)
        return;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(GridGroupMimeType), mimeOf(grid_, column));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::MoveAction);
}

void TGridGroupBox::mouseReleaseEvent(QMouseEvent* event)
{
    // A click turns the group order round.
    const int item = ItemAt(event->position().toPoint());
    // Adding to the sort keys, not replacing them: turning one level round leaves the sorting of
    // the other columns alone.
    if (event->button() == Qt::LeftButton && item >= 0 && item == pressed_)
        grid_->ToggleSort(grid_->GroupColumns().value(item), true);
    pressed_ = -1;
}

void TGridGroupBox::contextMenuEvent(QContextMenuEvent* event)
{
    const int item = ItemAt(event->pos());
    QMenu menu(this);
    if (item >= 0) {
        const int column = grid_->GroupColumns().value(item);
        menu.addAction(QStringLiteral("Ungroup"), this, [this, column] { grid_->Ungroup(column); });
    }
    if (!grid_->GroupColumns().isEmpty())
        menu.addAction(QStringLiteral("Clear Grouping"), this, [this] {
            for (int column : grid_->GroupColumns())
                grid_->Ungroup(column);
        });
    if (!menu.isEmpty())
        menu.exec(event->globalPos());
}

void TGridGroupBox::dragEnterEvent(QDragEnterEvent* event)
{
    if (columnOf(grid_, event->mimeData(), GridColumnMimeType) >= 0 ||
        columnOf(grid_, event->mimeData(), GridGroupMimeType) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TGridGroupBox::dragMoveEvent(QDragMoveEvent* event)
{
    if (columnOf(grid_, event->mimeData(), GridColumnMimeType) >= 0 ||
        columnOf(grid_, event->mimeData(), GridGroupMimeType) >= 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TGridGroupBox::dropEvent(QDropEvent* event)
{
    // A column from the header becomes a new level, one from this box changes its place; GroupBy
    // tells the two apart by whether the column is already grouped.
    int column = columnOf(grid_, event->mimeData(), GridColumnMimeType);
    if (column < 0)
        column = columnOf(grid_, event->mimeData(), GridGroupMimeType);
    if (column < 0) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    grid_->GroupBy(column, DropPosition(event->position().toPoint()));
}

// ---- TGridFilterBar

TGridFilterBar::TGridFilterBar(TGrid* grid) : QWidget(grid), grid_(grid)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(6);
    clear_ = new QToolButton(this);
    clear_->setObjectName(QStringLiteral("ClearFilterButton"));
    clear_->setText(QStringLiteral("\u00d7"));
    clear_->setToolTip(QStringLiteral("Clear Filter"));
    clear_->setAutoRaise(true);
    active_ = new QCheckBox(this);
    active_->setObjectName(QStringLiteral("FilterActiveBox"));
    active_->setToolTip(QStringLiteral("Apply the filter"));
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("FilterText"));
    text_->setTextFormat(Qt::PlainText);
    // A long filter text takes the room there is and does not force the grid to be wider; the tool
    // tip has it in full.
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text_->setCursor(Qt::PointingHandCursor);
    text_->installEventFilter(this);
    customize_ = new QPushButton(QStringLiteral("Customize..."), this);
    customize_->setObjectName(QStringLiteral("CustomizeFilterButton"));
    layout->addWidget(clear_);
    layout->addWidget(active_);
    layout->addWidget(text_, 1);
    layout->addWidget(customize_);
    connect(clear_, &QToolButton::clicked, grid_, &TGrid::ClearFilter);
    // The box asks for the change and does not decide it: when SetFilter is refused, Update sets
    // the box back.
    connect(active_, &QCheckBox::toggled, grid_, &TGrid::SetFilterActive);
    // Connected through a lambda, since clicked carries the checked state, and a direct connection
    // would hand that on as the column number.
    connect(customize_, &QPushButton::clicked, grid_, [this] { grid_->ShowFilterBuilder(); });
    // Hidden until Update finds a filter to show.
    hide();
}

bool TGridFilterBar::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the text opens the builder.
    if (watched == text_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        grid_->ShowFilterBuilder();
        // The release is used up here; the label does not get it as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TGridFilterBar::Update()
{
    const TGridFilter& filter = grid_->Filter();
    const bool show = grid_->Options().Filtering && !filter.IsEmpty();
    // The filter names columns by key; the text shows the captions the user knows.
    const QString text = filter.Text([this](const QString& key) { return grid_->ColumnCaption(grid_->ColumnOfKey(key)); });
    // Without the blocker, setting the box would emit toggled and call SetFilterActive again from
    // inside an update.
    const QSignalBlocker block(active_);
    active_->setChecked(filter.active);
    text_->setText(text);
    text_->setToolTip(text);
    text_->setEnabled(filter.active);
    setVisible(show);
}

// ---- TGrid

TGrid::TGrid(QWidget* parent) : TGrid(parent, nullptr) {}

// Builds the chain of models before the view gets its model, and the header before that, so that
// the header's sections appear with the resize watch already connected. A view passed in is taken
// over as a child; otherwise the grid makes its own.
TGrid::TGrid(QWidget* parent, TGridView* view) : QWidget(parent)
{
    filterModel_ = new TGridFilterModel(this);
    rows_ = new TGridGroupModel(this);
    rows_->SetSourceModel(filterModel_);
    if (view) {
        view_ = view;
        view_->setParent(this);
        view_->setItemDelegate(new TGridCellDelegate(view_));
    } else {
        view_ = new TGridView(this);
        view_->setObjectName(QStringLiteral("GridView"));
    }
    header_ = new TGridHeader(this);
    view_->setHeader(header_);
    connect(header_, &QHeaderView::sectionResized, this, [this](int column, int oldSize, int newSize) {
        // Hiding a column shrinks it to nothing first.
        if (newSize == 0 && oldSize > 0)
            hiddenWidths_.insert(column, oldSize);
    });
    view_->setModel(rows_);
    // Setting a model gives the view a new selection model, so rows_ can be handed it only after
    // setModel.
    rows_->KeepSelection(view_->selectionModel());
    groupBox_ = new TGridGroupBox(this);
    groupBox_->setObjectName(QStringLiteral("GroupByBox"));
    groupBox_->hide();
    filterBar_ = new TGridFilterBar(this);
    filterBar_->setObjectName(QStringLiteral("FilterBar"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(groupBox_);
    layout->addWidget(view_, 1);
    layout->addWidget(filterBar_);
    setFocusProxy(view_);

    connect(header_, &TGridHeader::FilterButtonClicked, this, &TGrid::ShowColumnFilterPopup);
    connect(header_, &TGridHeader::SortClicked, this, [this](int column, Qt::KeyboardModifiers modifiers) {
        if (!options_.Sorting)
            return;
        // Ctrl drops the column's key, Shift adds the column to the keys, and a plain click sorts
        // by it alone apart from the grouping columns.
        if (modifiers & Qt::ControlModifier)
            ClearSorting(column);
        else
            ToggleSort(column, modifiers & Qt::ShiftModifier);
    });
    header_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { emit HeaderMenuRequested(header_->logicalIndexAt(at), header_->mapToGlobal(at)); });
    connect(view_, &TGridView::GroupRowMenuRequested, this, &TGrid::GroupRowMenuRequested);
    connect(header_, &QHeaderView::sectionMoved, this, [this] { view_->UpdateTreePosition(); });
    connect(rows_, &QAbstractItemModel::modelReset, this, [this] { emit RowsChanged(); });
    connect(rows_, &QAbstractItemModel::layoutChanged, this, [this] {
        // A focused record that a change put into a group not open (a new
        // group, made by an edit of its grouping column) opens it: commands
        // and panes follow the focused record, which must not be out of sight.
        // A new grouping starts with its groups closed, as it always has.
        const bool regrouped = lastGrouping_ != rows_->GroupColumns();
        // Remembered on each layout change, so the next one can tell a new grouping from mere
        // reordering. After a new grouping, SetGroupColumns decides itself what happens to the
        // focused record.
        lastGrouping_ = rows_->GroupColumns();
        const QModelIndex current = view_->currentIndex();
        if (!regrouped && current.isValid() && !IsGroupRow(current))
            for (QModelIndex group = current.parent(); group.isValid(); group = group.parent())
                view_->expand(group);
        emit RowsChanged();
    });
    // Watched on the filter model, so each of these changes is passed on once in terms of records,
    // whatever it does to the groups.
    connect(filterModel_, &QAbstractItemModel::rowsInserted, this, [this] { emit RowsChanged(); });
    connect(filterModel_, &QAbstractItemModel::rowsRemoved, this, [this] { emit RowsChanged(); });
    connect(filterModel_, &QAbstractItemModel::dataChanged, this, [this] { emit RowsChanged(); });
    ApplyOptions();
}

// Wraps a view that already sits in a form into a new grid at the same place. It works in a
// splitter or in a parent with a layout; elsewhere the grid just becomes a child of the same
// parent, without a place of its own.
TGrid* TGrid::Around(TGridView* view, const QString& name)
{
    // The grid takes the view's place in its splitter or layout: a stand-in
    // holds the place while the view moves into the grid.
    QWidget* parent = view->parentWidget();
    auto* standIn = new QWidget;
    auto* splitter = qobject_cast<QSplitter*>(parent);
    QLayout* layout = parent && !splitter ? parent->layout() : nullptr;
    int index = -1;
    if (splitter) {
        index = splitter->indexOf(view);
        splitter->replaceWidget(index, standIn);
    } else if (layout) {
        // replaceWidget hands the old layout item to the caller, so it is deleted here; the widget
        // in it lives on.
        delete layout->replaceWidget(view, standIn);
    }
    // A splitter takes every new child as its last part: the grid goes in
    // by replacing the stand-in only.
    auto* grid = new TGrid(splitter ? nullptr : parent, view);
    grid->setObjectName(name);
    if (splitter)
        splitter->replaceWidget(index, grid);
    else if (layout)
        delete layout->replaceWidget(standIn, grid);
    delete standIn;
    // Changing a widget's parent hides it, so the view has to be shown again.
    view->show();
    grid->show();
    return grid;
}

TGrid::~TGrid()
{
    // The source may outlive the grid: it must stop reaching the models.
    rows_->WatchBase(nullptr);
    rows_->SetSourceModel(nullptr);
    filterModel_->setSourceModel(nullptr);
}

void TGrid::SetSourceModel(QAbstractItemModel* model)
{
    // Drops only the connections made below for the keys; those of the models are their own
    // affair.
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = model;
    rows_->WatchBase(model);
    filterModel_->setSourceModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::headerDataChanged, this, [this] { UpdateKeys(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { UpdateKeys(); });
        connect(model, &QAbstractItemModel::columnsInserted, this, [this] { UpdateKeys(); });
        connect(model, &QAbstractItemModel::columnsRemoved, this, [this] { UpdateKeys(); });
    }
    // Keys come before the filter: ApplyFilter looks columns up by key and would otherwise use
    // those of the old source.
    UpdateKeys();
    ApplyFilter();
    view_->UpdateTreePosition();
}

void TGrid::UpdateKeys()
{
    // Keys set through SetColumnKeys are final. Otherwise the source's captions serve as keys and
    // follow its headers.
    if (keysSet_)
        return;
    keys_.clear();
    for (int column = 0; source_ && column < source_->columnCount(); ++column)
        keys_.append(source_->headerData(column, Qt::Horizontal).toString());
}

void TGrid::SetColumnKeys(const QStringList& keys)
{
    keys_ = keys;
    keysSet_ = true;
    // The same filter may now point to other columns, so it is applied again.
    ApplyFilter();
}

QString TGrid::ColumnKey(int column) const
{
    // An unknown column gives an empty key.
    return keys_.value(column);
}

int TGrid::ColumnOfKey(const QString& key) const
{
    // Case does not matter in keys. If two columns share a key, the first one is found.
    for (int column = 0; column < keys_.size(); ++column)
        if (keys_[column].compare(key, Qt::CaseInsensitive) == 0)
            return column;
    return -1;
}

QString TGrid::ColumnCaption(int column) const
{
    if (!source_ || column < 0)
        return {};
    return source_->headerData(column, Qt::Horizontal).toString();
}

QString TGrid::CaptionOfKey(const QString& key) const
{
    const int column = ColumnOfKey(key);
    // A key without a column is shown as it is, so the user still sees which one is meant.
    return column >= 0 ? ColumnCaption(column) : key;
}

QVariant TGrid::SampleValue(int column) const
{
    if (!source_ || column < 0)
        return {};
    // Searches the source itself, so a filter that hides the rows does not hide the sample.
    const int rows = source_->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QVariant value = GridCellValue(*source_, row, column);
        if (!IsBlankGridValue(value))
            return value;
    }
    return {};
}

void TGrid::SetOptions(const TGridOptions& options)
{
    const bool filtering = options_.Filtering;
    const bool grouping = options_.Grouping;
    // Replaced before anything else runs: ApplyOptions, MayFilter and EvaluatorOf all read
    // options_, while the old values needed for comparison are kept above.
    options_ = options;
    ApplyOptions();
    // As a filter is kept but hides nothing while the grid offers no
    // filtering, the user's grouping is set aside while it offers none: the
    // rows are grouped as designed, and there is nothing to undo.
    if (grouping && !options_.Grouping)
        SetGroupingAside();
    else if (!grouping && options_.Grouping)
        BringGroupingBack();
    // Without a filter, or with filtering as before, the same rows pass. When filtering is
    // switched off, ApplyFilter below runs with an evaluator that lets all rows through, and
    // FilterChanged stays silent because the filter itself is unchanged.
    if (options_.Filtering == filtering || filter_.IsEmpty())
        return;
    // A filter kept while the grid offered none hides rows again. One that
    // would hide a focused record the user may not leave stays switched
    // off, there in the filter bar to be switched on later.
    const bool refused = options_.Filtering && filter_.active && !MayFilter(EvaluatorOf(filter_));
    if (refused)
        filter_.active = false;
    ApplyFilter();
    if (refused)
        emit FilterChanged();
}

void TGrid::ApplyOptions()
{
    header_->setSectionsMovable(options_.ColumnMoving);
    // Qt has a separate switch for the first section; both follow the same option.
    header_->setFirstSectionMovable(options_.ColumnMoving);
    groupBox_->setVisible(groupByBoxVisible_ && options_.Grouping);
    filterBar_->Update();
    if (options_.Filtering)
        FitCaptions();
    header_->viewport()->update();
}

void TGrid::FitCaptions()
{
    // A caption is not cut short by the filter button its column gains. A
    // column the user narrows afterwards keeps the width he gave it.
    for (int column = 0; column < header_->count(); ++column) {
        // A hidden section has size 0 and would look too narrow, though there is nothing to fit.
        if (header_->isSectionHidden(column))
            continue;
        const int needed = header_->sectionSizeHint(column);
        // Only ever widens: a need of 90 turns 60 into 90, while 120 stays.
        if (header_->sectionSize(column) < needed)
            header_->resizeSection(column, needed);
    }
}

void TGrid::SetCaseInsensitive(bool caseInsensitive)
{
    rows_->SetCaseInsensitive(caseInsensitive);
    // The case rule is built into the evaluator, so the filter needs a new one.
    ApplyFilter();
}

void TGrid::SetGroupByBoxVisible(bool visible)
{
    groupByBoxVisible_ = visible;
    ApplyOptions();
}

void TGrid::SetPreviewColumn(int column)
{
    view_->SetPreviewColumn(column);
}

// ---- grouping and sorting

void TGrid::SetDesignGroupColumns(const QList<int>& columns)
{
    // Remembered as the grouping that applies while the user is offered none; SetGroupingAside
    // goes back to it.
    designGroups_ = columns;
    SetGroupColumns(columns);
}

void TGrid::SetGroupingAside()
{
    // Not QList's ==: for two empty lists it may hand memcmp a null pointer.
    if (std::ranges::equal(rows_->GroupColumns(), designGroups_))
        return;
    asideGroups_ = rows_->GroupColumns();
    QHeaderView* head = view_->header();
    // Columns that left the header for the user's grouping come back, apart from the preview
    // column, which never shows as a section. With a design of no groups and a user grouping by 2
    // and 0, both show again and the rows are flat.
    for (const int column : std::as_const(hiddenByGrouping_))
        head->setSectionHidden(column, column == PreviewColumn());
    hiddenByGrouping_.clear();
    SetGroupColumns(designGroups_);
    view_->UpdateTreePosition();
}

void TGrid::BringGroupingBack()
{
    if (!asideGroups_)
        return;
    const QList<int> columns = *asideGroups_;
    // Emptied first: from here on the list is the live grouping again, and Layout must read it
    // from rows_.
    asideGroups_.reset();
    QHeaderView* head = view_->header();
    for (const int column : columns) {
        // Design groups keep their columns in the header, as they do under SetDesignGroupColumns.
        // Columns are hidden one after another, so the check sees the earlier ones gone and leaves
        // the last shown column in place.
        if (!designGroups_.contains(column) && mayHideForGrouping(head, column)) {
            head->setSectionHidden(column, true);
            hiddenByGrouping_.insert(column);
        }
    }
    SetGroupColumns(columns);
    view_->UpdateTreePosition();
}

void TGrid::SetGroupColumns(const QList<int>& columns)
{
    if (columns == rows_->GroupColumns())
        return;
    // A new grouping starts with its groups closed, the focused record's
    // too. The view's owner is asked first whether that record may go out
    // of sight (its unsaved changes); if not, its groups open instead.
    const bool focused = view_->currentIndex().isValid();
    const bool focusedRecord = FocusedSourceRow() >= 0;
    // Asked before the rows are regrouped, while the record is still in view. No question is
    // needed without a focused record or when all grouping ends, as nothing gets hidden then. A
    // refusal does not stop the grouping; it only makes the record's groups open.
    const bool mayLeave = !focusedRecord || columns.isEmpty() || view_->MayLeaveFocus();
    rows_->SetGroupColumns(columns);
    view_->setRootIsDecorated(false);
    // The box's height depends on the number of levels.
    groupBox_->updateGeometry();
    groupBox_->update();
    if (focusedRecord)
        KeepFocusedRecordInSight(!mayLeave);
    else if (focused && !view_->currentIndex().isValid())
        RefocusLostRow(); // a group row, gone with its grouping
    emit GroupingChanged();
}

void TGrid::KeepFocusedRecordInSight(bool open)
{
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid() || IsGroupRow(current))
        return;
    std::vector<QModelIndex> groups;
    // From the inside out, each put in front, so the list ends up with the outermost group first.
    for (QModelIndex group = current.parent(); group.isValid(); group = group.parent())
        groups.insert(groups.begin(), group.siblingAtColumn(0));
    // The first closed group from the outside is the row the user still sees. With A open, B
    // closed inside it and C closed inside B, the focus goes to B.
    const auto closed = std::find_if(groups.begin(), groups.end(),
                                     [this](const QModelIndex& group) { return !view_->isExpanded(group); });
    if (closed == groups.end())
        return;
    if (open) {
        for (const QModelIndex& group : groups)
            view_->expand(group);
        view_->scrollTo(current);
        return;
    }
    // As Collapse All does: the focus goes to the row the record is under,
    // and nothing out of sight stays selected. What follows the focused
    // record (a product's details) then shows none.
    view_->selectionModel()->setCurrentIndex(*closed, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
}

void TGrid::GroupBy(int column, int position)
{
    if (!source_ || column < 0 || column >= source_->columnCount())
        return;
    QList<int> columns = rows_->GroupColumns();
    const qsizetype old = columns.indexOf(column);
    // Moving a level: once it is taken out, later positions shift down by one. Moving 4 in 4, 7, 9
    // to position 2 leaves 7, 9, makes the position 1 and gives 7, 4, 9.
    if (old >= 0) {
        columns.removeAt(old);
        if (position > old)
            --position;
    }
    // A position outside the list, -1 for instance, means the innermost level.
    if (position < 0 || position > columns.size())
        position = int(columns.size());
    columns.insert(position, column);
    // Only a newly grouped column is hidden; for one that just changes its level this was settled
    // before.
    if (old < 0 && mayHideForGrouping(view_->header(), column)) {
        view_->header()->setSectionHidden(column, true);
        hiddenByGrouping_.insert(column);
    }
    SetGroupColumns(columns);
    view_->UpdateTreePosition();
}

void TGrid::Ungroup(int column)
{
    QList<int> columns = rows_->GroupColumns();
    if (!columns.removeOne(column))
        return;
    // An ungrouped column shows again even if it had been hidden before the grouping, so it does
    // not vanish from both the box and the header. The preview column stays hidden.
    if (hiddenByGrouping_.remove(column) || view_->header()->isSectionHidden(column))
        view_->header()->setSectionHidden(column, column == PreviewColumn());
    SetGroupColumns(columns);
    view_->UpdateTreePosition();
}

void TGrid::SetSortKeys(const std::vector<TGridSortKey>& keys)
{
    if (keys == rows_->SortKeys())
        return;
    rows_->SetSortKeys(keys);
    // The header's marks and those of the group-by box are both drawn from the sort keys, so both
    // are repainted.
    header_->viewport()->update();
    groupBox_->update();
    emit SortingChanged();
}

void TGrid::SortByColumn(int column, Qt::SortOrder order, bool add)
{
    std::vector<TGridSortKey> keys = add ? rows_->SortKeys() : std::vector<TGridSortKey>{};
    // Grouping columns keep their keys: they order the groups.
    if (!add)
        for (const TGridSortKey& key : rows_->SortKeys())
            if (rows_->GroupColumns().contains(key.column) && key.column != column)
                keys.push_back(key);
    auto it = std::find_if(keys.begin(), keys.end(), [column](const TGridSortKey& key) { return key.column == column; });
    if (it != keys.end())
        it->order = order;
    else
        keys.push_back({column, order});
    SetSortKeys(keys);
}

void TGrid::ToggleSort(int column, bool add)
{
    // A column without a key starts ascending, one with a key is turned round. Its order is read
    // here, before SortByColumn drops the old keys.
    Qt::SortOrder order = Qt::AscendingOrder;
    for (const TGridSortKey& key : rows_->SortKeys())
        if (key.column == column)
            order = key.order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    SortByColumn(column, order, add);
}

void TGrid::ClearSorting(int column)
{
    std::vector<TGridSortKey> keys;
    // A negative column clears every key, those of grouping columns included.
    if (column >= 0)
        for (const TGridSortKey& key : rows_->SortKeys())
            if (key.column != column)
                keys.push_back(key);
    SetSortKeys(keys);
}

// ---- filtering

TFilterEvaluator TGrid::EvaluatorOf(const TGridFilter& filter) const
{
    // A grid that offers no filtering shows no filter bar, nor anything else
    // that tells rows are hidden: its filter is kept, but lets every row pass.
    if (!options_.Filtering || !filter.active || filter.IsEmpty())
        return {};
    // Keys are resolved to column numbers through this grid, so the evaluator has to be built
    // again when keys or the case rule change.
    return TFilterEvaluator(filter.root, [this](const QString& key) { return ColumnOfKey(key); },
                            rows_->CaseInsensitive());
}

bool TGrid::MayFilter(const TFilterEvaluator& evaluator)
{
    const int focused = FocusedSourceRow();
    // No record has the focus, so hiding rows takes nothing away from the user.
    if (focused < 0 || !source_)
        return true;
    const QAbstractItemModel* source = source_;
    // Tries the new filter on the focused record alone. MayLeaveFocus may put a question to the
    // user, so it is called only when the record would really disappear.
    if (evaluator.Matches(focused, [source](int row, int column) { return GridCellValue(*source, row, column); }))
        return true;
    return view_->MayLeaveFocus();
}

void TGrid::ApplyFilter()
{
    // Both states are read before the filter changes, since afterwards they can no longer be told.
    const bool focused = view_->currentIndex().isValid();
    // A filter that hid every row left none to focus; rows it lets pass
    // again get the focus as a lost one would.
    const bool none = source_ && source_->rowCount() > 0 && rows_->rowCount() == 0;
    rows_->BeginBatch();
    filterModel_->SetEvaluator(EvaluatorOf(filter_));
    rows_->KeepKeys();
    rows_->EndBatch();
    filterBar_->Update();
    header_->viewport()->update();
    // A current row that is still valid survived the filter and keeps the focus. A grid that had
    // no focus before, and was not empty, does not suddenly get one.
    if (!view_->currentIndex().isValid() && (focused || (none && rows_->rowCount() > 0)))
        RefocusLostRow();
}

void TGrid::SetFilter(const TGridFilter& filter)
{
    TGridFilter simplified = filter;
    simplified.root = filter.root.Simplified();
    // Simplifying may leave a single condition as the root; it is wrapped so that the root is a
    // group in every case.
    if (!simplified.root.isGroup)
        simplified.root = TFilterNode::Group(false, {simplified.root});
    // An empty filter has one form only, switched on, so clearing twice compares as equal, and a
    // filter once switched off does not stay off after clearing.
    if (simplified.IsEmpty())
        simplified.active = true;
    if (simplified == filter_)
        return;
    // A filter that would hide the focused record waits for its owner's
    // leave (the save question); refused, nothing changes, and the filter
    // bar's box shows the filter as it stays.
    if (!MayFilter(EvaluatorOf(simplified))) {
        filterBar_->Update();
        return;
    }
    // Set before ApplyFilter, which reads filter_; the signal comes last, when the rows already
    // fit the new filter.
    filter_ = simplified;
    ApplyFilter();
    emit FilterChanged();
}

void TGrid::SetColumnFilter(int column, const std::optional<TFilterNode>& node)
{
    // Worked on as a copy: SetFilter compares with filter_ and may refuse, so the member must not
    // change before that.
    TGridFilter filter = filter_;
    filter.SetColumnFilter(ColumnKey(column), node);
    // A new column filter applies at once.
    filter.active = true;
    SetFilter(filter);
}

void TGrid::SetFilterActive(bool active)
{
    TGridFilter filter = filter_;
    filter.active = active;
    SetFilter(filter);
}

void TGrid::ClearFilter()
{
    SetFilter(TGridFilter());
}

std::vector<TGrid::DistinctValue> TGrid::DistinctValues(int column) const
{
    std::vector<DistinctValue> values;
    if (!source_ || column < 0 || column >= source_->columnCount())
        return values;
    // The column's own filter is left out, so its list also offers the values it hides now, while
    // rows hidden by other columns add nothing.
    const TGridFilter others = filter_.WithoutColumn(ColumnKey(column));
    // Left as it is, this evaluator lets every row pass.
    TFilterEvaluator evaluator;
    if (others.active && !others.IsEmpty())
        evaluator = TFilterEvaluator(others.root, [this](const QString& key) { return ColumnOfKey(key); },
                                     rows_->CaseInsensitive());
    const bool folded = rows_->CaseInsensitive();
    const QAbstractItemModel* source = source_;
    auto valueOf = [source](int row, int c) { return GridCellValue(*source, row, c); };
    // One entry per value; text that differs in case only is one value.
    QHash<QString, size_t> byKey;
    const int rows = source_->rowCount();
    for (int row = 0; row < rows; ++row) {
        if (!evaluator.Matches(row, valueOf))
            continue;
        const QVariant value = GridCellValue(*source_, row, column);
        if (IsBlankGridValue(value))
            continue;
        // The type is part of the key, so the number 5 and the text "5" stay two entries.
        QString key = QString::number(value.typeId()) + QLatin1Char(':') +
                      (value.typeId() == QMetaType::QString ? value.toString() : GridValueText(value));
        // With case ignored, "Ford" and "FORD" become one entry with a count of 2, shown in the
        // spelling met first.
        if (folded)
            key = key.toCaseFolded();
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            byKey.insert(key, values.size());
            values.push_back({value, GridCellText(*source_, row, column), 1});
        } else {
            ++values[*it].count;
        }
    }
    // Sorted only after counting, because sorting makes the positions in byKey useless. Stable, so
    // values that compare as equal keep the order of their rows.
    std::stable_sort(values.begin(), values.end(), [folded](const DistinctValue& a, const DistinctValue& b) {
        return CompareGridValues(a.value, b.value, folded) < 0;
    });
    return values;
}

bool TGrid::ShowFilterBuilder(int column)
{
    TGridFilterBuilder builder(this, column, window());
    // The dialog falls back on the window's icon when none was set for it.
    builder.setWindowIcon(!filterDialogIcon_.isNull() ? filterDialogIcon_ : window()->windowIcon());
    return builder.exec() == QDialog::Accepted;
}

void TGrid::ShowColumnFilterPopup(int column)
{
    if (!options_.Filtering || column < 0)
        return;
    auto* popup = new TGridFilterPopup(this, column);
    // The popup outlives this call, so it has to delete itself when it closes.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // The section's place is in the header viewport's coordinates, and the popup opens at its
    // lower left corner.
    const QRect section(header_->sectionViewportPosition(column), 0, header_->sectionSize(column), header_->height());
    popup->Open(header_->viewport()->mapToGlobal(section.bottomLeft()));
}

// ---- records

int TGrid::RecordCount() const
{
    return source_ ? source_->rowCount() : 0;
}

int TGrid::FilteredRecordCount() const
{
    // Counted in the filter model, since rows_ also has group rows.
    return source_ ? filterModel_->rowCount() : 0;
}

int TGrid::SourceRow(const QModelIndex& index) const
{
    // Two steps back: from the grouped index to the filter model's row, and from there to the
    // source's. An index with no record behind it, such as a group row, gives -1.
    const int row = rows_->SourceRow(index);
    if (row < 0)
        return -1;
    return filterModel_->mapToSource(filterModel_->index(row, 0)).row();
}

QModelIndex TGrid::IndexOfSourceRow(int row, int column) const
{
    if (!source_ || row < 0 || row >= source_->rowCount())
        return {};
    const QModelIndex filtered = filterModel_->mapFromSource(source_->index(row, 0));
    // The row exists in the source but the filter hides it, so the view has no index for it.
    if (!filtered.isValid())
        return {};
    return rows_->IndexOfSourceRow(filtered.row(), column);
}

std::vector<int> TGrid::SelectedSourceRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : view_->SelectedRows()) {
        const int row = SourceRow(index);
        // Selected group rows have no source row and are left out.
        if (row >= 0)
            rows.push_back(row);
    }
    return rows;
}

bool TGrid::HasSelectedDataRows() const
{
    // Range by range, without ordering the selection: asked whenever the
    // commands' states are brought up to date.
    const QItemSelectionModel* selection = view_->selectionModel();
    if (!selection)
        return false;
    // Stops at the first data row found, so a large selection costs no more than a small one in
    // the usual case.
    for (const QItemSelectionRange& range : selection->selection()) {
        if (range.parent().isValid() && rows_->IsGroupRow(range.parent()) &&
            !rows_->IsGroupRow(rows_->index(range.top(), 0, range.parent())))
            return true;
        for (int row = range.top(); row <= range.bottom(); ++row)
            if (!rows_->IsGroupRow(rows_->index(row, 0, range.parent())))
                return true;
    }
    return false;
}

void TGrid::FocusSourceRow(int row)
{
    const QModelIndex index = IndexOfSourceRow(row);
    if (!index.isValid())
        return;
    // The groups around the record are opened first; inside a closed one it could not be scrolled
    // to.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        view_->expand(parent);
    view_->selectionModel()->clearSelection();
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollTo(index);
}

std::vector<int> TGrid::SourceRowsInOrder() const
{
    std::vector<int> rows = rows_->SourceRowsInOrder();
    for (int& row : rows)
        row = filterModel_->mapToSource(filterModel_->index(row, 0)).row();
    return rows;
}

// ---- commands

void TGrid::ExpandAll()
{
    view_->expandAll();
}

void TGrid::CollapseAll()
{
    // The focus goes to the group its row closes into, as a click on the
    // group's arrow takes it there, and no hidden row stays selected: the
    // commands and panels that follow the focused row must not act on a
    // row the user no longer sees.
    const QModelIndex current = view_->currentIndex();
    // Climbs to the outermost group, the only one still visible once everything is closed. In a
    // flat list group and current are the same row, and nothing below moves the focus.
    QModelIndex group = current;
    while (group.isValid() && group.parent().isValid())
        group = group.parent();
    // Leaving the row may ask about its unsaved changes; Cancel keeps all open.
    const QPersistentModelIndex target = group;
    if (group.isValid() && group != current && !view_->MayFocus(group))
        return;
    view_->collapseAll();
    if (target.isValid() && IsGroupRow(target))
        view_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
}

bool TGrid::CanExpandOrCollapse(bool expand) const
{
    return TApplicationData::CanExpandOrCollapse(*view_, expand);
}

void TGrid::FocusFirstRecord()
{
    TApplicationData::FocusFirstRecord(*view_);
}

void TGrid::RefocusLostRow()
{
    // A row the focus went with is gone silently: the first row takes the
    // focus, so that what follows the focused record (a product's details,
    // a vehicle's solutions) never goes on showing one that is not listed.
    // Grouped, it is the first record, its groups opened: a group row
    // would leave those empty.
    QModelIndex first = rows_->index(0, 0);
    if (!first.isValid()) {
        emit FocusLost();
        return;
    }
    // Goes down the first child at each level, opening it, until a record is reached. With two
    // levels this opens the first group and its first subgroup.
    while (IsGroupRow(first) && rows_->rowCount(first) > 0) {
        view_->expand(first);
        first = rows_->index(0, 0, first);
    }
    view_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollToTop();
}

void TGrid::SelectAll()
{
    // Opened first, so that no selected row is out of sight.
    ExpandAll();
    // Every data row, whether the view has laid its rows out yet or not.
    QItemSelection selection;
    const int last = rows_->columnCount() - 1;
    std::function<void(const QModelIndex&)> select = [&](const QModelIndex& parent) {
        const int count = rows_->rowCount(parent);
        if (count == 0 || last < 0)
            return;
        // Rows under one parent are either all groups or all records, so the first one tells.
        // Groups are only walked through and not selected.
        if (rows_->IsGroupRow(rows_->index(0, 0, parent))) {
            for (int row = 0; row < count; ++row)
                select(rows_->index(row, 0, parent));
        } else {
            // One range for all records of a group keeps the selection small, compared with a
            // range for each row.
            selection.select(rows_->index(0, 0, parent), rows_->index(count - 1, last, parent));
        }
    };
    select(QModelIndex());
    view_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- layout and filter files

int TGrid::StretchedColumn() const
{
    const QHeaderView* head = view_->header();
    // Without a filling last column, each section has a width of its own.
    if (!head->stretchLastSection())
        return -1;
    // The last shown section is sought by place on screen, not by column number, since columns may
    // have been moved and hidden.
    for (int visual = head->count() - 1; visual >= 0; --visual) {
        if (!head->isSectionHidden(head->logicalIndex(visual)))
            return head->logicalIndex(visual);
    }
    return -1;
}

TGridLayout TGrid::Layout() const
{
    TGridLayout layout;
    const QHeaderView* head = view_->header();
    // A last column that fills the grid has no width of its own, only what
    // is left over now: stored, it would hold the column at that width.
    const int stretched = StretchedColumn();
    for (int column = 0; column < head->count(); ++column) {
        if (column == PreviewColumn())
            continue;
        // Hidden by grouping does not count as hidden: the file lists the grouping separately, and
        // ApplyLayout hides the column again from that.
        const bool hidden = head->isSectionHidden(column) && !hiddenByGrouping_.contains(column);
        // 0 means "no width known", and ApplyLayout skips it. A hidden section would report 0
        // itself, so its last shown width is used.
        const int width = column == stretched         ? 0
                          : head->isSectionHidden(column) ? hiddenWidths_.value(column, 0)
                                                          : head->sectionSize(column);
        layout.columns.push_back({ColumnKey(column), head->visualIndex(column), width, hidden});
    }
    for (const TGridSortKey& key : rows_->SortKeys())
        layout.sort.emplace_back(ColumnKey(key.column), key.order);
    // A grouping set aside is the user's, for when grouping is offered again.
    for (int column : asideGroups_ ? *asideGroups_ : rows_->GroupColumns())
        layout.group.append(ColumnKey(column));
    layout.groupByBox = groupByBoxVisible_;
    return layout;
}

void TGrid::ApplyLayout(const TGridLayout& layout)
{
    QHeaderView* head = view_->header();
    // Places first, in the file's order of positions.
    std::vector<TGridLayout::Column> columns = layout.columns;
    // Filled from left to right, each move takes a section from further right, so places already
    // given stay. For A, B, C with C, A, B wanted, C goes from 2 to 0, and A and B are then right
    // without a move.
    std::stable_sort(columns.begin(), columns.end(),
                     [](const TGridLayout::Column& a, const TGridLayout::Column& b) { return a.position < b.position; });
    for (const TGridLayout::Column& entry : columns) {
        const int column = ColumnOfKey(entry.key);
        // Entries for columns this grid does not have are passed over, here and below, so a file
        // from another set of columns still applies in part.
        if (column < 0 || column >= head->count() || column == PreviewColumn())
            continue;
        // A position beyond the last section means the last: 9 among 5 sections becomes 4.
        const int to = std::clamp(entry.position, 0, head->count() - 1);
        const int from = head->visualIndex(column);
        if (from != to)
            head->moveSection(from, to);
    }
    // The layout brings its own grouping and hiding, so what was remembered for the old ones no
    // longer holds.
    hiddenByGrouping_.clear();
    asideGroups_.reset();
    for (const TGridLayout::Column& entry : layout.columns) {
        const int column = ColumnOfKey(entry.key);
        if (column < 0 || column >= head->count() || column == PreviewColumn())
            continue;
        // Done before the groups below, because mayHideForGrouping has to know which columns the
        // layout shows.
        head->setSectionHidden(column, entry.hidden);
    }
    std::vector<TGridSortKey> keys;
    for (const auto& [key, order] : layout.sort) {
        const int column = ColumnOfKey(key);
        if (column >= 0)
            keys.push_back({column, order});
    }
    SetSortKeys(keys);
    QList<int> groups;
    for (const QString& key : layout.group) {
        const int column = ColumnOfKey(key);
        // A column named twice can group only once; the first place counts.
        if (column >= 0 && !groups.contains(column)) {
            groups.append(column);
            if (mayHideForGrouping(head, column)) {
                head->setSectionHidden(column, true);
                hiddenByGrouping_.insert(column);
            }
        }
    }
    SetGroupColumns(groups);
    // A last column that fills the grid was saved (by earlier versions) with
    // what was left over then; as its own width it would keep it that wide
    // from then on.
    const int stretched = StretchedColumn();
    for (const TGridLayout::Column& entry : layout.columns) {
        const int column = ColumnOfKey(entry.key);
        if (column < 0 || column >= head->count() || column == PreviewColumn() || column == stretched ||
            entry.width <= 0)
            continue;
        // A hidden column takes the width it will have when shown.
        head->resizeSection(column, entry.width);
        // Recorded here as well, since the watch on sectionResized stores a width only at the
        // moment of hiding; without it the next Layout would lose the width.
        if (head->isSectionHidden(column))
            hiddenWidths_.insert(column, entry.width);
    }
    SetGroupByBoxVisible(layout.groupByBox);
    view_->UpdateTreePosition();
    if (options_.Filtering)
        FitCaptions();
}

bool TGrid::LoadLayoutFile(const QString& path)
{
    const std::optional<QByteArray> bytes = ReadGridFile(path);
    const std::optional<TGridLayout> layout = bytes ? TGridLayout::Load(*bytes) : std::nullopt;
    // An unreadable file and one that holds no layout end alike: false, with the grid left as it
    // was.
    if (!layout)
        return false;
    ApplyLayout(*layout);
    return true;
}

bool TGrid::SaveLayoutFile(const QString& path) const
{
    return WriteGridFile(path, Layout().Save());
}

bool TGrid::LoadFilterFile(const QString& path)
{
    const std::optional<QByteArray> bytes = ReadGridFile(path);
    std::optional<TGridFilter> filter = bytes ? TGridFilter::Load(*bytes) : std::nullopt;
    if (!filter)
        return false;
    // Conditions on columns the grid no longer has are dropped.
    filter->KeepColumns([this](const QString& key) { return ColumnOfKey(key) >= 0; });
    // Goes through SetFilter and its question about the focused record, so true means the file was
    // read, not that its filter is in force.
    SetFilter(*filter);
    return true;
}

bool TGrid::SaveFilterFile(const QString& path) const
{
    // Saves the filter as it is kept, also while it is switched off or the grid offers no
    // filtering.
    return WriteGridFile(path, filter_.Save());
}
