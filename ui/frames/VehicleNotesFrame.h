#pragma once

#include "frames/DataGridView.h"
#include "frames/FrameSupport.h"

#include <QFrame>

#include <memory>

class zrVehicleBrowse;
class zrVehicleBrowseArray;

namespace Ui {
class TVehicleNotesFrame;
}

// Application notes of the current product per vehicle: the vehicles in a
// grid grouped by make, the note of the focused vehicle in a memo beside
// it. Rows live in the ProductVehicleNotes table until the product is saved.
class TVehicleNotesFrame : public QFrame {
    Q_OBJECT

public:
    explicit TVehicleNotesFrame(QWidget* parent = nullptr);
    ~TVehicleNotesFrame() override;

    // Binds grid and memo to the table and focuses the first row; after
    // every product load.
    void BindData();
    // Opens the vehicle picker and adds a row for each vehicle picked.
    void AddNotes();
    // Adds the vehicles in order; the first one added ends up focused and selected.
    void AddVehicles(const QString& Make, const zrVehicleBrowseArray& Vehicles);
    // Adds a row for the vehicle unless it has one.
    void AddVehicle(const QString& Make, const zrVehicleBrowse& Vehicle);
    // Asks, then removes the selected rows.
    void RemoveNotes();
    void SelectAll();
    void ExpandAll();
    void CollapseAll();

    bool CanAddNotes() const { return true; }
    bool CanRemoveNotes() const;
    bool CanSelectAll() const;
    bool CanExpand() const;
    bool CanCollapse() const;

    TDataGridView* VehicleView() const;
    QWidget* NoteMemoWidget() const;
    // Whether the memo shows and edits the focused vehicle's note.
    bool NoteMemoBound() const { return memoBound_; }
    void SetPrompts(std::shared_ptr<IFramePrompts> prompts);

    // Handlers of the grid and the splitter.
    void VehicleViewFocusedRecordChanged();
    void VehicleViewDataControllerDataChanged();
    // The notes panel cannot be collapsed.
    bool SplitterBeforeClose() const { return false; }

signals:
    // What the frame's commands may do changed: its rows, selection, focus
    // or open groups.
    void StateChanged();

private:
    void Loaded();
    void ShowNote();
    void NoteEdited();

    std::unique_ptr<Ui::TVehicleNotesFrame> ui_;
    std::shared_ptr<IFramePrompts> prompts_;
    bool memoBound_ = false;
    bool showingNote_ = false;
    // The memo's text before the edit being handled.
    QString memoText_;
    // The characters last warned about: typing on does not repeat the warning.
    QString warnedUnstorable_;
};
