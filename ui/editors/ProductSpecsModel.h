#pragma once

#include <QAbstractListModel>

#include <memory>
#include <vector>

class zrProductSpec;
class zrProductSpecArray;

// A product's specification lines in their order, on a copy of its own.
// The list shows the lines not deleted, ascending by Order (equal Orders in
// array order). Removed lines stay in the copy flagged Deleted, so that the
// server deletes them; positions are Orders 1, 2, 3 over the listed lines.
// The operations take the selected row (-1: none) and give back the row to
// select afterwards (-1: none).
class TProductSpecsModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit TProductSpecsModel(QObject* parent = nullptr);
    ~TProductSpecsModel() override;

    // A deep copy of the source replaces the lines; the first is selected.
    void LoadSpecs(const zrProductSpecArray& source);
    const zrProductSpecArray& Specs() const { return *specs_; }
    bool Modified() const { return Modified_; }
    void SetModified(bool value) { Modified_ = value; }
    // The row to select after the list is rebuilt.
    int SelectIndex() const { return SelectIndex_; }

    // The text without blanks and control characters at either end; an
    // empty one adds nothing (false). The new line goes last.
    bool AddSpec(const QString& text);
    int RemoveSpec(int selected);
    int MoveUp(int selected);
    int MoveDown(int selected);

    zrProductSpec* Line(int row) const;
    // Leading and trailing blanks and control characters removed.
    static QString TrimText(const QString& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void RebuildList();
    void Renumber();
    // A move exchanges the two lines whatever Orders they were loaded with.
    int Move(int selected, int step);

    std::unique_ptr<zrProductSpecArray> specs_;
    std::vector<zrProductSpec*> items_;
    int SelectIndex_ = 0;
    bool Modified_ = false;
};
