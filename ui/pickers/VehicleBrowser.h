#pragma once

#include "PickItemsModel.h"
#include "VehicleBrowseModel.h"

#include <QItemSelectionModel>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class TApplicationData;
class TpvxMake;
class zrVehicleBrowseArray;

// What the vehicle browser decides, without its window: the make whose
// vehicles are listed, the makes visited, the years to narrow the list by,
// the rows, and the vehicles picked. The makes come from the application's
// vehicle tree, the vehicles of a make from one GetVehicleBrowse call per
// visit.
//
// Remote errors pass to the caller; the state they leave is described at
// each operation. User-interface thread only.
class TVehicleBrowser : public QObject {
    Q_OBJECT

public:
    // One visit: the MakeId in decimal and the make of the vehicle tree.
    struct THistoryEntry {
        QString Text;
        TpvxMake* Make = nullptr;
    };

    static const QString AllYearsText;

    // `presetMake` (not owned, may be null) is chosen first when the list
    // holds a make with its MakeId.
    TVehicleBrowser(TApplicationData& data, TpvxMake* presetMake, QObject* parent = nullptr);
    ~TVehicleBrowser() override;

    // Fills the make list from the vehicle tree (loading the tree's makes
    // when it has none) and shows the preset make, else the make stored
    // as "VehicleBrowseMake", else the first.
    void LoadMakes();
    // Chooses a make of the list: when it is not the chosen one already,
    // its vehicles are shown (ShowMake). -1 chooses none.
    void SelectMake(int index);
    // Lists the vehicles of the make, the years of its vehicles newest
    // first after "All years", the year chosen before kept when the make
    // has vehicles of it. The visit joins the history unless the make is
    // the last one visited.
    //
    // A failed call raises with the make and the visit taken, and nothing
    // listed. A call that answers no list leaves the list, the years and
    // the vehicles as they were and gives the make that was shown (and
    // its place in the history) back, so that no row is taken for a
    // vehicle of another make.
    void ShowMake(TpvxMake* make);
    // Chooses a year item (0 is "All years"); the list follows.
    void SelectYear(int index);
    // The rows of the vehicles of the chosen year, in the server's order;
    // none while no year item is chosen.
    void FillVehicleList();

    // Back to the make visited before; enabled with more than one visit.
    void Back();
    bool CanGoBack() const { return history_.size() > 1; }
    // The make before the chosen one in the list; a new visit.
    void Up();
    bool CanGoUp() const { return makeIndex_ > 0; }
    // OK: some row is selected.
    bool CanAccept() const { return selection_.hasSelection(); }

    // One element per selected row, in row order. Rebuilt by every call;
    // owned here.
    const zrVehicleBrowseArray& GetSelectedVehicles();
    // "VehicleBrowseMake": the chosen make's name.
    void SaveSettings();

    // ---- State

    // The make listed; before the first, the preset one (or null).
    TpvxMake* CurrentMake() const { return currentMake_; }
    const QList<THistoryEntry>& MakeHistory() const { return history_; }
    // The current make's vehicles as the server sent them; null while
    // none arrived.
    zrVehicleBrowseArray* Vehicles() const { return vehicles_.get(); }

    TPickItemsModel& MakeItems() { return makeItems_; }
    int MakeIndex() const { return makeIndex_; }
    QString MakeText() const { return makeItems_.TextAt(makeIndex_); }
    TPickItemsModel& YearItems() { return yearItems_; }
    int YearIndex() const { return yearIndex_; }
    QString YearText() const { return yearItems_.TextAt(yearIndex_); }
    TVehicleBrowseModel& ListModel() { return listModel_; }
    QItemSelectionModel& Selection() { return selection_; }
    QList<int> SelectedRows() const;

signals:
    void MakeIndexChanged(int index);
    void YearIndexChanged(int index);
    // The make, the history, the years or the rows changed.
    void StateChanged();

private:
    void SetMakeIndex(int index);
    void SetYearIndex(int index);
    void FillYears();

    TApplicationData& data_;
    TpvxMake* presetMake_;
    TpvxMake* currentMake_ = nullptr;
    QList<THistoryEntry> history_;
    std::unique_ptr<zrVehicleBrowseArray> vehicles_;
    std::unique_ptr<zrVehicleBrowseArray> selectedVehicles_;

    TPickItemsModel makeItems_;
    int makeIndex_ = -1;
    TPickItemsModel yearItems_;
    int yearIndex_ = -1;
    TVehicleBrowseModel listModel_;
    QItemSelectionModel selection_;
};
