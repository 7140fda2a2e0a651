#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class QListWidget;
class QModelIndex;
class QWidget;

class IMainFormPrompts;
class TApplicationData;
class TGrid;
class TGridView;
class TVehicleListModel;
struct TConflict;

class zrVehicleProductArray;
class zrVehicleProductGroup2Array;

// The "Associated Vehicles" tab of the main window: the vehicles the shown
// product fits, grouped by make, adding and removing them, and the
// Integration Solutions of the focused vehicle, applied to or cancelled for
// the selected ones. The window says which product it shows, by id; the
// pane says when its rows, its count or its solutions changed.
class TVehiclePane : public QObject {
    Q_OBJECT

public:
    // What it works on; the widgets belong to the window's design.
    struct Parts {
        // The window: the parent of the vehicle browser.
        QWidget* Window = nullptr;
        TGridView* View = nullptr;
        QWidget* SolutionsPanel = nullptr;
        QListWidget* Solutions = nullptr;
        // Shown instead of the vehicles of a universal product.
        QWidget* UniversalPanel = nullptr;
        IMainFormPrompts* Prompts = nullptr;
        // Runs what the view asks for (a focus change): an error is shown,
        // and the window's actions follow what it changed.
        std::function<void(const std::function<void()>&)> RunCommand;
        // The part number of the product shown, for what the user is told.
        std::function<QString()> PartNumber;
    };

    // The model and the grid around the view are made here.
    explicit TVehiclePane(Parts parts, QObject* parent = nullptr);
    ~TVehiclePane() override;

    // The application data module that loads and stores the vehicles; null
    // while there is none.
    void SetData(TApplicationData* data) { data_ = data; }

    TGridView* View() const { return view_; }
    TGrid* Grid() const { return grid_; }
    TVehicleListModel* Model() const { return model_; }

    // The Integration Solutions to check, none checked.
    void FillSolutionList();

    // Shows the vehicles of the product (none for a universal one); they
    // are fetched unless they are the ones fetched last.
    void ShowProduct(int productId, bool universal);
    // Shows no product.
    void Clear();
    // The next product shown fetches its vehicles and solutions again.
    void ForgetLoaded();
    // Also the solutions fetched last go (another user's).
    void ForgetSolutions();
    // Whether the vehicles may be worked on (a product is shown alone).
    void SetEnabled(bool enabled);
    bool IsEnabled() const;

    // Record index of the focused vehicle row; -1 for none or a group row.
    int FocusedRecord() const;
    // Record indexes of the selected vehicles, in the order selected.
    QList<int> SelectedRecords() const;
    // Whether the focus may move to the record (the solutions question is
    // asked).
    bool MayFocusRecord(int record);

    // ---- Integration Solutions of the focused vehicle
    // The marks differ from the stored solutions.
    bool SolutionsChanged() const;
    // Asks about changed marks: Yes applies, No restores them; false for Cancel.
    bool QuerySaveSolutions();
    // The ids of the focused vehicle's stored solutions.
    const QStringList& StoredSolutionIds() const { return solutionIds_; }
    bool CanApplySolutions() const;
    // Gives the selected vehicles the marked solutions.
    void ApplySolutions();
    // The marks show the stored solutions again.
    void CancelSolutions();
    // Clears the pairs' solutions and adds the groups, in one transaction
    // where the server offers it; refused (zrConflict) when a pair that
    // `loaded` names has other solutions stored than it lists (-1 alone for
    // none), or is no longer associated.
    void ReplaceVehicleProductGroups(const zrVehicleProductArray& clear, const zrVehicleProductGroup2Array& loaded,
                                     const zrVehicleProductGroup2Array& groups);

    // ---- Vehicles
    // Lets the user pick vehicles for the product and adds those it has
    // not; a product not saved yet gets none.
    void AddVehicles(int productId);
    bool CanRemoveVehicles() const;
    // Removes the selected vehicles' associations, after asking.
    void RemoveSelectedVehicles();
    bool CanSelectAll() const;
    void SelectAll();
    bool CanExpand() const;
    void ExpandAll();
    bool CanCollapse() const;
    void CollapseAll();

signals:
    // What the vehicle commands depend on changed: rows, focus, selection
    // or open groups.
    void StateChanged();
    // What the solution commands depend on changed: the marks or whether
    // they may be changed.
    void SolutionsStateChanged();
    // The shown product's vehicle count; -1 when none is shown.
    void CountChanged(int count);

private:
    void EnableSolutions(bool enabled);
    void LoadVehicleSolutions();
    void FocusedRecordChanged();
    bool CanFocusRecord(const QModelIndex& focused, const QModelIndex& wanted);
    // Where the server does not compare: the editor does, reading what is
    // stored for each pair `loaded` names.
    void RequireLoadedStored(const zrVehicleProductGroup2Array& loaded);
    // Year, make, model and trim of a vehicle of the list.
    QString VehicleText(int vehicleId) const;
    // The marks were refused, as the conflict says: the user's marks stay
    // where they still apply, the list and the stored solutions are shown
    // as the server holds them, and what the user is told is raised.
    [[noreturn]] void Refused(const TConflict& conflict);

    Parts parts_;
    QPointer<TGridView> view_;
    TGrid* grid_ = nullptr;
    TVehicleListModel* model_ = nullptr;
    TApplicationData* data_ = nullptr;
    // The product whose vehicles are shown; none after Clear.
    bool hasProduct_ = false;
    int productId_ = -1;
    // The product the data module's vehicles were fetched for, and the
    // vehicle and product the stored solutions were fetched for.
    int vehiclesProductId_ = -1;
    int solutionsVehicleId_ = -1;
    int solutionsProductId_ = -1;
    QStringList solutionIds_;
};
