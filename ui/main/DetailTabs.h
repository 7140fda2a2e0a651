#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractItemModel;
class QAction;
class QTabWidget;
class QToolBar;
class QWidget;

class IMainFormPrompts;
class TAccessoryProductsFrame;
class TProductAccessoriesFrame;
class TProductFeaturesValues;
class TProductImagesFrame;
class TVehicleNotesFrame;

// A tab page's own tool bar, fixed at the top of the page.
QToolBar* PlaceTabBar(QWidget* owner, const QString& objectName, const QString& title, QWidget* page);

// The detail tabs of the main window besides the product's details and
// vehicles: its accessories and the products it is an accessory to, its
// vehicle notes, feature values and images, each a frame with its tool
// bar. The window says which product they show, by id, and whether it is
// one the server knows; the tabs say when what their commands depend on
// changed.
class TDetailTabs : public QObject {
    Q_OBJECT

public:
    // The commands of the tabs' tool bars; they belong to the window.
    struct Actions {
        QAction* AddProductAccessory = nullptr;
        QAction* RemoveProductAccessory = nullptr;
        QAction* CollapseProductAccessories = nullptr;
        QAction* ExpandProductAccessories = nullptr;
        QAction* SelectProductAccessories = nullptr;
        QAction* AddAccessoryProduct = nullptr;
        QAction* RemoveAccessoryProduct = nullptr;
        QAction* CollapseAccessoryProducts = nullptr;
        QAction* ExpandAccessoryProducts = nullptr;
        QAction* SelectAccessoryProducts = nullptr;
        // On both accessory pages; it works on the one shown.
        QAction* ToggleRequired = nullptr;
        QAction* AddNote = nullptr;
        QAction* RemoveNote = nullptr;
        QAction* CollapseNotes = nullptr;
        QAction* ExpandNotes = nullptr;
        QAction* SelectNotes = nullptr;
        QAction* AddProductFeature = nullptr;
        QAction* RemoveProductFeature = nullptr;
        QAction* NewImage = nullptr;
        QAction* DeleteImage = nullptr;
        QAction* UpdateImage = nullptr;
        QAction* MoveImageUp = nullptr;
        QAction* MoveImageDown = nullptr;
        QAction* ShowImage = nullptr;
    };
    // The pages of the window's design: each page gets its bar on top, each
    // area its frame.
    struct Parts {
        // The window: the bars' owner.
        QWidget* Window = nullptr;
        // The two accessory pages ("Accessories", "Accessory To").
        QTabWidget* AccessoryPages = nullptr;
        QWidget* AccessoriesPage = nullptr;
        QWidget* AccessoryToPage = nullptr;
        QWidget* VehicleNotesPage = nullptr;
        QWidget* ProductFeaturesPage = nullptr;
        QWidget* ProductImagesPage = nullptr;
        QWidget* ProductAccessoriesArea = nullptr;
        QWidget* AccessoryProductsArea = nullptr;
        QWidget* VehicleNotesArea = nullptr;
        QWidget* ProductFeaturesArea = nullptr;
        QWidget* ProductImagesArea = nullptr;
        // The frames ask and tell through these.
        IMainFormPrompts* Prompts = nullptr;
        Actions Commands;
    };

    // The frames and bars are made here.
    explicit TDetailTabs(Parts parts, QObject* parent = nullptr);
    ~TDetailTabs() override;

    // The tabs' bars, in the order the tab pages show them.
    QList<QToolBar*> Bars() const;

    // The product's rows of the detail tables are fetched and shown.
    void LoadProduct(int productId);
    // No product is shown: the tabs show and edit no product's rows.
    void Clear();
    // The features changed: the features tab offers them anew.
    void ReloadFeatureList();
    // The pictures as the tables hold them now, after a save the server
    // refused rows of: those another user changed came back as stored.
    void ShowTablesPictures();

    // Each command is enabled as its frame allows; adding needs a product
    // the server knows (productStored).
    void UpdateActions(bool productStored);
    // Runs the command of the action, while its enabling rule holds.
    void Execute(QAction* action, bool productStored);

signals:
    // What the tab commands depend on changed: a frame's rows, focus or
    // selection, or the accessory page shown.
    void StateChanged();

private:
    // The rows of the frames' grids, whose cells are edited in place.
    QList<QAbstractItemModel*> EditedModels() const;

    Parts parts_;
    QPointer<QTabWidget> accessoryPages_;
    QToolBar* productAccessoriesBar_ = nullptr;
    QToolBar* accessoryProductsBar_ = nullptr;
    QToolBar* vehicleNotesBar_ = nullptr;
    QToolBar* productFeaturesBar_ = nullptr;
    QToolBar* productImagesBar_ = nullptr;
    QPointer<TProductAccessoriesFrame> productAccessories_;
    QPointer<TAccessoryProductsFrame> accessoryProducts_;
    QPointer<TVehicleNotesFrame> vehicleNotes_;
    QPointer<TProductFeaturesValues> productFeatures_;
    QPointer<TProductImagesFrame> productImages_;
};
