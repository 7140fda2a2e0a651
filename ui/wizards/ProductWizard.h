#pragma once

#include "WizardFrame.h"

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class TProductBrowseForm;
class TProductListFrame;
class TVehicleBrowseForm;
class TpvxMake;
class TpvxModel;
class TpvxYear;
class TpvxBodyType;
class zrVehicleProductGroup2Array;

// "Product Association Wizard": attaches a list of the manufacturer's
// products to vehicles in one remote call, either to chosen vehicles with
// the Integration Solutions the products solve (specific match) or to the
// vehicles and solutions another product has (associated match).
class TWizardForm : public TWizardFrame {
    Q_OBJECT

public:
    // How a browser is shown: exec() unless replaced (a test answers the
    // dialog itself). Returns the dialog's result.
    using VehicleBrowserRunner = std::function<int(TVehicleBrowseForm& browser)>;
    using ProductBrowserRunner = std::function<int(TProductBrowseForm& browser)>;

    TWizardForm(TApplicationData& data, QWidget* parent, TWizardOptions options = {});
    ~TWizardForm() override;

    QWidget* ProductSheet() const { return productSheet_; }
    QWidget* VehicleSheet() const { return vehicleSheet_; }
    QWidget* SolutionSheet() const { return solutionSheet_; }
    QWidget* MatchKindSheet() const { return matchKindSheet_; }
    QWidget* AssociatedProductSheet() const { return associatedProductSheet_; }

    TProductListFrame* ProductList() const { return productList_; }
    QComboBox* MakeComboBox() const { return makeComboBox_; }
    QComboBox* ModelComboBox() const { return modelComboBox_; }
    QComboBox* YearComboBox() const { return yearComboBox_; }
    QComboBox* BodyTypeComboBox() const { return bodyTypeComboBox_; }
    QComboBox* TrimLevelComboBox() const { return trimLevelComboBox_; }
    // Items: the vehicle text, the vehicle id under Qt::UserRole.
    QListWidget* VehicleListBox() const { return vehicleListBox_; }
    QListWidget* SolutionCheckListBox() const { return solutionCheckListBox_; }
    QRadioButton* SpecificMatchRadioButton() const { return specificMatchRadioButton_; }
    QRadioButton* AssociatedMatchRadioButton() const { return associatedMatchRadioButton_; }
    QLabel* ManufacturerLabel() const { return manufacturerLabel_; }
    QLabel* PartNumberLabel() const { return partNumberLabel_; }
    QLabel* DescriptionLabel() const { return descriptionLabel_; }
    QLabel* CategoryLabel() const { return categoryLabel_; }
    QPushButton* BrowseButton() const { return browseButton_; }

    QAction* AddProductAction() const { return addProductAction_; }
    QAction* RemoveProductAction() const { return removeProductAction_; }
    QAction* ClearProductsAction() const { return clearProductsAction_; }
    QAction* AddVehicleAction() const { return addVehicleAction_; }
    QAction* RemoveVehicleAction() const { return removeVehicleAction_; }
    QAction* ClearVehiclesAction() const { return clearVehiclesAction_; }
    QAction* VehicleBrowseAction() const { return vehicleBrowseAction_; }
    QAction* CheckSolutionsAction() const { return checkSolutionsAction_; }
    QAction* ClearSolutionsAction() const { return clearSolutionsAction_; }

    // ProductID of the product chosen for an associated match; -1: none.
    int32_t AssociatedProductId() const { return associatedProductId_; }

    // Year, make, model and body type joined by blanks, then the trim
    // when there is one.
    QString GetVehicleText() const;
    bool IsVehicleComplete() const;
    bool IsVehicleListed() const;
    // The batch of a specific match: vehicles outermost, then products in
    // list order, then the checked solutions (or -1 for none). Universal
    // products are left out.
    std::unique_ptr<zrVehicleProductGroup2Array> BuildVehicleProductGroups() const;

    // A run sends its rows in calls of at most this many, so that a large
    // batch stays within the server's message limit.
    static constexpr int DefaultRowsPerCall = 100000;
    void SetRowsPerCall(int rows) { rowsPerCall_ = rows > 0 ? rows : DefaultRowsPerCall; }

    void SetVehicleBrowserRunner(VehicleBrowserRunner runner) { vehicleBrowserRunner_ = std::move(runner); }
    void SetProductBrowserRunner(ProductBrowserRunner runner) { productBrowserRunner_ = std::move(runner); }

protected:
    QWidget* NextPage(QWidget* page) const override;
    QWidget* PreviousPage(QWidget* page) const override;
    bool CanGoNext(QWidget* page) const override;
    void PreparePage(QWidget* page) override;
    void UpdatePageActions() override;
    void Run() override;
    void ResetWizard() override;

private:
    struct TAssociationPlan {
        QList<int32_t> vehicleIds, productIds, solutionIds;
        QStringList universal; // part numbers of the listed products left out
        qsizetype Count() const { return vehicleIds.size() * productIds.size() * solutionIds.size(); }
    };
    TAssociationPlan PlanAssociations() const;
    // The sentence naming the universal products a run left out.
    void NoteUniversalSkipped(const QStringList& partNumbers);
    // Rows first .. first + count - 1 of the batch, in its order.
    static std::unique_ptr<zrVehicleProductGroup2Array> BuildVehicleProductGroups(const TAssociationPlan& plan,
                                                                                  qsizetype first, qsizetype count);

    void CreateProductSheet();
    void CreateVehicleSheet();
    void CreateSolutionSheet();
    void CreateMatchKindSheet();
    void CreateAssociatedProductSheet();
    QAction* NewAction(const QString& objectName, const QString& caption, const QString& hint,
                       const std::function<void()>& execute);

    void FillSolutions();
    void FillMakes();
    void FillModels(TpvxMake* make);
    void FillYears(TpvxModel* model);
    void FillBodyTypes(TpvxYear* year);
    void FillTrims(TpvxBodyType* bodyType);
    // Empties the combo box and those below it, so that a level that
    // cannot be loaded leaves no choices of the previous one behind.
    void ClearChoicesFrom(QComboBox* combo);
    void MakeComboBoxPropertiesChange();
    void ModelComboBoxPropertiesChange();
    void YearComboBoxPropertiesChange();
    void BodyTypeComboBoxPropertiesChange();

    void AddVehicleActionExecute();
    void RemoveVehicleActionExecute();
    void ClearVehiclesActionExecute();
    void VehicleBrowseActionExecute();
    void AddProductActionExecute();
    void RemoveProductActionExecute();
    void ClearProductsActionExecute();
    void BrowseButtonClick();
    int32_t LookupVehicleId();
    // Appends the vehicle unless its text is listed already (any case).
    bool AddVehicleItem(const QString& text, int32_t vehicleId);
    // The message naming vehicles the server does not know.
    static QString NotFoundText(const QStringList& vehicles);
    bool AnySolutionInState(bool checked) const;
    void SetAllSolutions(bool checked);

    void AssociateVehicles();
    void AssociateByProduct();

    QWidget* productSheet_ = nullptr;
    QWidget* vehicleSheet_ = nullptr;
    QWidget* solutionSheet_ = nullptr;
    QWidget* matchKindSheet_ = nullptr;
    QWidget* associatedProductSheet_ = nullptr;

    TProductListFrame* productList_ = nullptr;
    QComboBox* makeComboBox_ = nullptr;
    QComboBox* modelComboBox_ = nullptr;
    QComboBox* yearComboBox_ = nullptr;
    QComboBox* bodyTypeComboBox_ = nullptr;
    QComboBox* trimLevelComboBox_ = nullptr;
    QListWidget* vehicleListBox_ = nullptr;
    QListWidget* solutionCheckListBox_ = nullptr;
    QRadioButton* specificMatchRadioButton_ = nullptr;
    QRadioButton* associatedMatchRadioButton_ = nullptr;
    QLabel* manufacturerLabel_ = nullptr;
    QLabel* partNumberLabel_ = nullptr;
    QLabel* descriptionLabel_ = nullptr;
    QLabel* categoryLabel_ = nullptr;
    QPushButton* browseButton_ = nullptr;

    QAction* addProductAction_ = nullptr;
    QAction* removeProductAction_ = nullptr;
    QAction* clearProductsAction_ = nullptr;
    QAction* addVehicleAction_ = nullptr;
    QAction* removeVehicleAction_ = nullptr;
    QAction* clearVehiclesAction_ = nullptr;
    QAction* vehicleBrowseAction_ = nullptr;
    QAction* checkSolutionsAction_ = nullptr;
    QAction* clearSolutionsAction_ = nullptr;

    int32_t associatedProductId_ = -1;
    VehicleBrowserRunner vehicleBrowserRunner_;
    ProductBrowserRunner productBrowserRunner_;
    int rowsPerCall_ = DefaultRowsPerCall;
};
