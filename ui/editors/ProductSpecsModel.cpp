/*
 * Keeps a product's specification lines in an owned array and shows the ones not deleted through a
 * second list of raw pointers into it. Adding and removing change both together, while loading and
 * moving rebuild the pointer list by sorting on Order. The pointers are valid only as long as the
 * array holds their lines, so a removed line is flagged and stays in the array.
 */
#include "ProductSpecsModel.h"

#include "zrCommon_Intf.h"

#include "remoting/Charset.h"

#include <algorithm>

TProductSpecsModel::TProductSpecsModel(QObject* parent)
    : QAbstractListModel(parent), specs_(std::make_unique<zrProductSpecArray>())
{
}

TProductSpecsModel::~TProductSpecsModel() = default;

void TProductSpecsModel::LoadSpecs(const zrProductSpecArray& source)
{
    // The copy is finished before anything is replaced, so the old lines are still whole while the
    // source is read.
    auto copy = std::make_unique<zrProductSpecArray>();
    copy->Assign(&source);
    beginResetModel();
    // These pointers lead into the array that the next assignment destroys, so they go first.
    items_.clear();
    specs_ = std::move(copy);
    endResetModel();
    RebuildList();
}

void TProductSpecsModel::RebuildList()
{
    std::vector<zrProductSpec*> lines;
    for (zrProductSpec* spec : *specs_)
        if (spec && !spec->Deleted())
            lines.push_back(spec);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const zrProductSpec* a, const zrProductSpec* b) { return a->Order() < b->Order(); });
    beginResetModel();
    items_ = std::move(lines);
    endResetModel();
}

void TProductSpecsModel::Renumber()
{
    for (size_t i = 0; i < items_.size(); ++i)
        items_[i]->setOrder(int(i) + 1);
}

// Cuts characters up to U+0020 at both ends: a tab, a space, "12V" and a space give first 2 and
// last 5, so "12V". A no-break space (U+00A0) is kept.
QString TProductSpecsModel::TrimText(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= ' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= ' ')
        --last;
    return text.mid(first, last - first);
}

bool TProductSpecsModel::AddSpec(const QString& text)
{
    const QString line = TrimText(text);
    if (line.isEmpty())
        return false;
    // After the last line: lines loaded with gaps may hold Orders above
    // the count, and the new line would be stored before them.
    int order = int(items_.size());
    for (const zrProductSpec* listed : items_)
        order = std::max(order, int(listed->Order()));
    auto spec = std::make_unique<zrProductSpec>();
    spec->setProductSpec(remoting::utf8ToCp1252(line.toStdString()));
    spec->setOrder(order + 1);
    // Taken before ownership passes to the array, since the unique_ptr is empty after the move.
    zrProductSpec* added = spec.get();
    specs_->Add(std::move(spec));
    const int row = int(items_.size());
    beginInsertRows({}, row, row);
    items_.push_back(added);
    endInsertRows();
    Modified_ = true;
    return true;
}

int TProductSpecsModel::RemoveSpec(int selected)
{
    if (selected < 0 || selected >= int(items_.size()))
        return -1;
    SelectIndex_ = selected;
    beginRemoveRows({}, selected, selected);
    items_[size_t(selected)]->setDeleted(true);
    items_.erase(items_.begin() + selected);
    endRemoveRows();
    // Closes the gap among the listed lines; the deleted line is no longer listed and keeps its
    // old Order.
    Renumber();
    Modified_ = true;
    // The line that moved into the removed place; after the last one the
    // new last line.
    if (items_.empty())
        return -1;
    // Of three lines, removing row 0 selects row 0 again, and removing row 2 selects row 1.
    return std::min(SelectIndex_, int(items_.size()) - 1);
}

int TProductSpecsModel::Move(int selected, int step)
{
    const int other = selected + step;
    if (selected < 0 || selected >= int(items_.size()) || other < 0 || other >= int(items_.size()))
        return selected;
    // Makes neighbours differ by exactly 1, which the exchange below relies on. Moving row 1 down
    // among Orders 1, 2, 3 sets row 2 to 3 - 1 = 2 and row 1 to 2 + 1 = 3.
    Renumber();
    items_[size_t(other)]->setOrder(items_[size_t(other)]->Order() - step);
    items_[size_t(selected)]->setOrder(items_[size_t(selected)]->Order() + step);
    SelectIndex_ = other;
    Modified_ = true;
    RebuildList();
    return SelectIndex_;
}

int TProductSpecsModel::MoveUp(int selected)
{
    return Move(selected, -1);
}

int TProductSpecsModel::MoveDown(int selected)
{
    return Move(selected, 1);
}

zrProductSpec* TProductSpecsModel::Line(int row) const
{
    return row >= 0 && row < int(items_.size()) ? items_[size_t(row)] : nullptr;
}

int TProductSpecsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant TProductSpecsModel::data(const QModelIndex& index, int role) const
{
    const zrProductSpec* line = Line(index.row());
    if (!index.isValid() || !line)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromStdString(remoting::cp1252ToUtf8(line->ProductSpec()));
    return {};
}
