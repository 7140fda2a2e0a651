#pragma once

#include "GridFilter.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QFrame>

#include <functional>
#include <vector>

class QLabel;
class QListView;
class QTreeWidget;
class QTreeWidgetItem;
class TGrid;

// The entries of a column's filter drop-down.
class TFilterValueListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { All, Custom, Blanks, NonBlanks, RelativeDate, Value };
    struct Entry {
        Kind kind = Kind::All;
        QString text;
        QVariant value; // a relative date: its operator
        int count = 0;
        bool checked = false;
    };

    using QAbstractListModel::QAbstractListModel;
    void SetEntries(std::vector<Entry> entries);
    const std::vector<Entry>& Entries() const { return entries_; }
    void SetChecked(int row, bool checked);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<Entry> entries_;
};

// A column's filter drop-down: "(All)", "(Custom...)", "(Blanks)",
// "(Non blanks)", on dates the relative ranges that some record falls in
// ("Last Week", "This Month", ...), and the column's values, each with how
// many records have it.
// A click on a value filters by it; Ctrl+click adds it to (or takes it
// from) a list of values and leaves the drop-down open.
class TGridFilterPopup : public QFrame {
    Q_OBJECT

public:
    TGridFilterPopup(TGrid* grid, int column);

    void Open(const QPoint& globalPos);
    // What a click on the entry does.
    void Choose(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    QListView* List() const { return list_; }
    TFilterValueListModel* Entries() const { return model_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TGrid* grid_;
    int column_;
    QListView* list_;
    TFilterValueListModel* model_;
};

// The filter builder: conditions on any column (equals, does not equal, is
// less than, is greater than, is between, is like, is blank, is not blank,
// is any of) in AND and OR groups. With a column it edits that column's
// filter only.
class TGridFilterBuilder : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* Caption = "Filter Builder";

    TGridFilterBuilder(TGrid* grid, int column, QWidget* parent);

    // The tree being edited; a path is the places of the items from the top group down.
    const TFilterNode& Root() const { return root_; }
    void SetRoot(const TFilterNode& root);
    void AddCondition(const std::vector<int>& groupPath);
    void AddGroup(const std::vector<int>& groupPath);
    void RemoveNode(const std::vector<int>& path);
    void SetGroupKind(const std::vector<int>& groupPath, bool orGroup);
    // A condition's column (by column number), operator and values typed as text.
    void SetCondition(const std::vector<int>& path, int column, TFilterOperator op, const QStringList& values);

    // What OK and Apply give the grid.
    TGridFilter Result() const;
    void Apply();
    QTreeWidget* Tree() const { return tree_; }
    QLabel* FilterText() const { return text_; }

private:
    TFilterNode* NodeAt(const std::vector<int>& path);
    void Rebuild();
    void AddItems(QTreeWidgetItem* parent, const TFilterNode& node, std::vector<int> path);
    QWidget* GroupEditor(const std::vector<int>& path, const TFilterNode& node);
    QWidget* ConditionEditor(const std::vector<int>& path, const TFilterNode& node);
    TFilterNode NewCondition() const;
    void UpdateText();
    void Later(std::function<void()> work);
    QVariant ValueOf(int column, const QString& text) const;
    QString TextOf(const QVariant& value) const;

    TGrid* grid_;
    int column_;
    TFilterNode root_;
    QTreeWidget* tree_;
    QLabel* text_;
};

// The operator as the builder names it ("equals", "is between", ...).
QString FilterOperatorCaption(TFilterOperator op);
