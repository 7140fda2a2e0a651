#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include <memory>

class QAbstractButton;
class QAction;
class TEditorData;
class TEditorGridView;
class TMatchingVehiclesPane;
class IEditorMessageBoxes;
class zrVehicle2Array;

// The rows of an editor whose entries select the vehicles a product fits.
class TMatchRowsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // The cell to put the editor on for the first row, in row order, that
    // lacks a required value; invalid when every row is complete.
    virtual QModelIndex FirstMissingCell() const = 0;
    bool RowsComplete() const { return !FirstMissingCell().isValid(); }
    // One empty row at the end.
    virtual void AppendRow() = 0;
};

// What the sizes and attribute values editors share: the modified flag,
// Add, Remove, Save and Refresh with their enabling, the check for missing
// values and the matching-vehicles pane. Cancel closes without a question.
class TVehicleMatchEditor : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* ValueRequiredText = "A value is required for this field.";
    static constexpr const char* DeleteSelectedText = "Delete all selected records?";

    ~TVehicleMatchEditor() override;

    bool Modified() const { return Modified_; }
    // Boxes of the test's own; the editor keeps a pointer.
    void SetMessageBoxes(IEditorMessageBoxes* boxes);

    // Puts the editor on the first cell lacking a value, with the message;
    // true when every row is complete.
    bool ValidateRows();
    bool RowsComplete() const;

    // The handlers of the buttons and actions.
    void AddButtonClick();
    void RemoveActionExecute();
    void SaveActionExecute();
    void RefreshActionExecute();
    // Enabling, as the idle update would set it.
    void UpdateActions();

protected:
    struct Parts {
        TEditorGridView* Grid = nullptr;
        TMatchRowsModel* Model = nullptr;
        TMatchingVehiclesPane* Vehicles = nullptr;
        QAbstractButton* AddButton = nullptr;
        QAbstractButton* RemoveButton = nullptr;
        QAbstractButton* RefreshButton = nullptr;
        QAbstractButton* SaveButton = nullptr;
        QAbstractButton* CancelButton = nullptr;
        QAction* RemoveAction = nullptr;
        QAction* SaveAction = nullptr;
        QAction* RefreshAction = nullptr;
    };

    TVehicleMatchEditor(TEditorData* data, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    // Called once by the form after its set-up.
    void Bind(const Parts& parts);
    // Loading is no change.
    void ClearModified() { Modified_ = false; UpdateActions(); }
    void SetModified() { Modified_ = true; UpdateActions(); }

    // The matching vehicles of the rows as they are; null when the server
    // sent none.
    virtual std::unique_ptr<zrVehicle2Array> QueryVehicles() = 0;

    TEditorData& Data() const { return data_; }
    IEditorMessageBoxes& MessageBoxes() const { return *boxes_; }
    const Parts& Widgets() const { return parts_; }

private:
    void DataChanged();

    TEditorData& data_;
    std::unique_ptr<IEditorMessageBoxes> ownBoxes_;
    IEditorMessageBoxes* boxes_;
    Parts parts_;
    bool Modified_ = false;
    bool centered_ = false;
};
