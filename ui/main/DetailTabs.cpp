/*
 * Fills the product detail tabs with toolbars and data frames and links the window's actions to
 * them. The constructor builds a bar and a frame for each page and gathers every change in a frame
 * or its rows into one StateChanged signal. Product data goes through the shared detail tables:
 * LoadProduct fills them and then binds the frames, while Clear closes them and refreshes the
 * pictures. UpdateActions works out which actions are enabled from the tables, the saved state of
 * the product and the frames' answers. Execute applies those same rules again before it hands an
 * action to its frame.
 */
#include "DetailTabs.h"

#include "MainFormPrompts.h"

#include "common/ProgramModules.h"
#include "frames/AccessoryProductsFrame.h"
#include "frames/FrameSupport.h"
#include "frames/ProductAccessoriesFrame.h"
#include "frames/ProductFeatureValuesFrame.h"
#include "frames/ProductImagesFrame.h"
#include "frames/VehicleNotesFrame.h"

#include "datatables/DataAbstractData.h"

#include <QAbstractItemModel>
#include <QBoxLayout>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>

#include <functional>
#include <utility>

namespace {

// The frames ask through the window's prompts, so that one answer serves both.
class TMainFramePrompts : public IFramePrompts {
public:
    // Keeps only a reference, so the window's prompts must live as long as any frame that still
    // holds this adapter.
    explicit TMainFramePrompts(IMainFormPrompts& prompts) : prompts_(prompts) {}
    void ShowMessage(TMessageKind kind, const QString& text) override { prompts_.ShowMessage(kind, text); }
    bool Confirm(const QString& text) override { return prompts_.AskYesNo(text); }
    QString OpenPicture(const QString& folder) override
    {
        // The picked path goes back to the frame unchanged. The folder is only the argument passed
        // on to the dialog, and the filter offers pictures first with all files as the second
        // choice.
        return prompts_.GetOpenFileName(QStringLiteral("Open"),
                                        QStringLiteral("All pictures (*.jpg *.jpeg *.png *.bmp *.gif);;All files (*)"),
                                        folder);
    }
    // The path is a plain file path, not a URL. Converting it with fromLocalFile keeps characters
    // such as # as part of the file name; parsed as a URL, the text after # would be taken for a
    // fragment.
    bool OpenDocument(const QString& path) override { return prompts_.OpenUrl(QUrl::fromLocalFile(path)); }

private:
    IMainFormPrompts& prompts_;
};

// Builds a frame as a child of the area, so Qt deletes it along with the area, and lets the area's
// layout size it. The area must already have a layout, because the pointer is used without a
// check. The returned pointer is for use, not for deletion.
template <class Frame>
Frame* placeFrame(QWidget* area, const QString& objectName)
{
    auto* frame = new Frame(area);
    frame->setObjectName(objectName);
    area->layout()->addWidget(frame);
    return frame;
}

} // namespace

// Builds a fixed bar and puts it above whatever the page already holds. The caller adds the
// actions afterwards.
QToolBar* PlaceTabBar(QWidget* owner, const QString& objectName, const QString& title, QWidget* page)
{
    auto* bar = new QToolBar(title, owner);
    bar->setObjectName(objectName);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Index 0 puts the bar at the start of the box layout, ahead of the page's content, and the
    // insertion makes the page its parent. With no layout, or one of another kind, the cast gives
    // null and the bar stays a child of the owner, outside any layout.
    if (auto* layout = qobject_cast<QBoxLayout*>(page->layout()))
        layout->insertWidget(0, bar);
    return bar;
}

// The page widget is read from the member parts_, since the parameter has already been moved from;
// parts_ must therefore be initialized before accessoryPages_. The bars come first, then the
// frames, then the prompts, and the signals last, because EditedModels needs all five frames. A
// new command needs three entries: an action on a bar here, a rule in UpdateActions and a row in
// Execute's table.
TDetailTabs::TDetailTabs(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), accessoryPages_(parts_.AccessoryPages)
{
    const Actions& a = parts_.Commands;
    QWidget* owner = parts_.Window;

    productAccessoriesBar_ = PlaceTabBar(owner, QStringLiteral("ProductAccessoriesBar"), QStringLiteral("Product Accessories"),
                                    parts_.AccessoriesPage);
    productAccessoriesBar_->addAction(a.AddProductAccessory);
    productAccessoriesBar_->addAction(a.RemoveProductAccessory);
    productAccessoriesBar_->addSeparator();
    // The same action sits on the bar of both accessory pages, so it has one enabled state.
    // UpdateActions and Execute look at the current page to decide which frame it concerns.
    productAccessoriesBar_->addAction(a.ToggleRequired);
    productAccessoriesBar_->addSeparator();
    productAccessoriesBar_->addAction(a.CollapseProductAccessories);
    productAccessoriesBar_->addAction(a.ExpandProductAccessories);
    productAccessoriesBar_->addSeparator();
    productAccessoriesBar_->addAction(a.SelectProductAccessories);

    accessoryProductsBar_ = PlaceTabBar(owner, QStringLiteral("AccessoryProductsBar"), QStringLiteral("Accessory Products"),
                                   parts_.AccessoryToPage);
    accessoryProductsBar_->addAction(a.AddAccessoryProduct);
    accessoryProductsBar_->addAction(a.RemoveAccessoryProduct);
    accessoryProductsBar_->addSeparator();
    accessoryProductsBar_->addAction(a.ToggleRequired);
    accessoryProductsBar_->addSeparator();
    accessoryProductsBar_->addAction(a.CollapseAccessoryProducts);
    accessoryProductsBar_->addAction(a.ExpandAccessoryProducts);
    accessoryProductsBar_->addSeparator();
    accessoryProductsBar_->addAction(a.SelectAccessoryProducts);

    vehicleNotesBar_ = PlaceTabBar(owner, QStringLiteral("VehicleNotesBar"), QStringLiteral("Vehicle Notes"),
                              parts_.VehicleNotesPage);
    vehicleNotesBar_->addAction(a.AddNote);
    vehicleNotesBar_->addAction(a.RemoveNote);
    vehicleNotesBar_->addSeparator();
    vehicleNotesBar_->addAction(a.CollapseNotes);
    vehicleNotesBar_->addAction(a.ExpandNotes);
    vehicleNotesBar_->addSeparator();
    vehicleNotesBar_->addAction(a.SelectNotes);

    productFeaturesBar_ = PlaceTabBar(owner, QStringLiteral("ProductFeaturesBar"), QStringLiteral("ProductFeatures"),
                                 parts_.ProductFeaturesPage);
    productFeaturesBar_->addAction(a.AddProductFeature);
    productFeaturesBar_->addAction(a.RemoveProductFeature);

    productImagesBar_ = PlaceTabBar(owner, QStringLiteral("ProductImagesBar"), QStringLiteral("Product Images"),
                               parts_.ProductImagesPage);
    productImagesBar_->addAction(a.NewImage);
    productImagesBar_->addAction(a.DeleteImage);
    productImagesBar_->addAction(a.UpdateImage);
    productImagesBar_->addSeparator();
    productImagesBar_->addAction(a.MoveImageUp);
    productImagesBar_->addAction(a.MoveImageDown);
    productImagesBar_->addSeparator();
    productImagesBar_->addAction(a.ShowImage);

    // The five frames share one adapter through the shared pointer, so it lives until the last of
    // them lets go of it.
    auto framePrompts = std::make_shared<TMainFramePrompts>(*parts_.Prompts);
    productAccessories_ =
        placeFrame<TProductAccessoriesFrame>(parts_.ProductAccessoriesArea, QStringLiteral("ProductAccessories"));
    accessoryProducts_ =
        placeFrame<TAccessoryProductsFrame>(parts_.AccessoryProductsArea, QStringLiteral("AccessoryProducts"));
    vehicleNotes_ = placeFrame<TVehicleNotesFrame>(parts_.VehicleNotesArea, QStringLiteral("VehicleNotes"));
    productFeatures_ =
        placeFrame<TProductFeaturesValues>(parts_.ProductFeaturesArea, QStringLiteral("ProductFeaturesValues"));
    productImages_ = placeFrame<TProductImagesFrame>(parts_.ProductImagesArea, QStringLiteral("ProductImages"));
    productAccessories_->SetPrompts(framePrompts);
    accessoryProducts_->SetPrompts(framePrompts);
    vehicleNotes_->SetPrompts(framePrompts);
    productFeatures_->SetPrompts(framePrompts);
    productImages_->SetPrompts(framePrompts);

    // The signal carries no detail, so whoever listens must ask for the state again. Page changes
    // count as well, because the current page decides which frame ToggleRequired acts on.
    const auto changed = [this] { emit StateChanged(); };
    connect(accessoryPages_, &QTabWidget::currentChanged, this, changed);
    connect(productAccessories_, &TProductAccessoriesBaseFrame::StateChanged, this, changed);
    connect(accessoryProducts_, &TProductAccessoriesBaseFrame::StateChanged, this, changed);
    connect(vehicleNotes_, &TVehicleNotesFrame::StateChanged, this, changed);
    connect(productFeatures_, &TProductFeaturesValues::StateChanged, this, changed);
    connect(productImages_, &TProductImagesFrame::StateChanged, this, changed);
    // An edit in a frame's grid (a check box, a name) leaves the rows, focus
    // and selection as they were, yet the product now has changes to save.
    // The cell changes before its table does: the word goes out after.
    for (QAbstractItemModel* model : EditedModels())
        connect(model, &QAbstractItemModel::dataChanged, this, changed, Qt::QueuedConnection);
}

// The models belong to the frames' views and are only borrowed here. All five frames must exist,
// since each is dereferenced. The constructor connects to the models found at that moment, so a
// view given another model later would need connecting again.
QList<QAbstractItemModel*> TDetailTabs::EditedModels() const
{
    return {&productAccessories_->ProductView()->Records(), &accessoryProducts_->ProductView()->Records(),
            &vehicleNotes_->VehicleView()->Records(), &productFeatures_->ProductFeatureValuesView()->Records(),
            productImages_->DocumentsView()->model()};
}

TDetailTabs::~TDetailTabs()
{
    // The frames may outlive us: what they say while they go reaches no one.
    for (QObject* source : std::initializer_list<QObject*>{accessoryPages_, productAccessories_, accessoryProducts_,
                                                           vehicleNotes_, productFeatures_, productImages_})
        if (source)
            source->disconnect(this);
    // EditedModels reads through all five frames, so it is called only when none of them is gone.
    if (productAccessories_ && accessoryProducts_ && vehicleNotes_ && productFeatures_ && productImages_)
        for (QAbstractItemModel* model : EditedModels())
            model->disconnect(this);
}

// The bars in page order; they stay owned by their parent widgets.
QList<QToolBar*> TDetailTabs::Bars() const
{
    return {productAccessoriesBar_, accessoryProductsBar_, vehicleNotesBar_, productFeaturesBar_, productImagesBar_};
}

// The tables must be filled before the frames bind, or the frames would bind to the rows of the
// previous product. Without tables nothing happens and the frames keep what they show.
void TDetailTabs::LoadProduct(int productId)
{
    datatables::TDataAbstractData* tables = DataAbstractData();
    if (!tables)
        return;
    tables->LoadProductDetails(productId);
    productAccessories_->BindData();
    accessoryProducts_->BindData();
    vehicleNotes_->BindData();
    productFeatures_->BindData();
    productImages_->LoadImages();
}

// The tables are closed first, so that the picture frame reads their closed state and not the old
// product's rows.
void TDetailTabs::Clear()
{
    datatables::TDataAbstractData* tables = DataAbstractData();
    if (!tables)
        return;
    // The grids follow their tables; the pictures are read from them.
    tables->CloseProductDetails();
    productImages_->LoadImages();
}

void TDetailTabs::ShowTablesPictures()
{
    // The grids follow their tables; the pictures are read from them.
    if (DataAbstractData() && productImages_)
        productImages_->LoadImages();
}

// Reloads only the list of features, without loading the product's details again.
void TDetailTabs::ReloadFeatureList()
{
    if (productFeatures_)
        productFeatures_->LoadFeatureList();
}

// Sets every command's enabled state afresh. Only commands that add rows depend on productStored;
// removing, moving, collapsing and selecting depend on what the frame holds.
void TDetailTabs::UpdateActions(bool productStored)
{
    // Rows added to a product the server does not know yet would be lost,
    // so a new product gets them only once it is saved.
    const bool shown = productStored;
    // Stands first in each condition, so that without tables the frames are not asked at all and
    // every command is disabled.
    const bool frames = DataAbstractData() != nullptr;
    const Actions& a = parts_.Commands;
    a.AddProductAccessory->setEnabled(frames && shown && productAccessories_->CanAddProducts());
    a.RemoveProductAccessory->setEnabled(frames && productAccessories_->CanRemoveProducts());
    a.CollapseProductAccessories->setEnabled(frames && productAccessories_->CanCollapse());
    a.ExpandProductAccessories->setEnabled(frames && productAccessories_->CanExpand());
    a.SelectProductAccessories->setEnabled(frames && productAccessories_->CanSelectAll());
    a.AddAccessoryProduct->setEnabled(frames && shown && accessoryProducts_->CanAddProducts());
    a.RemoveAccessoryProduct->setEnabled(frames && accessoryProducts_->CanRemoveProducts());
    a.CollapseAccessoryProducts->setEnabled(frames && accessoryProducts_->CanCollapse());
    a.ExpandAccessoryProducts->setEnabled(frames && accessoryProducts_->CanExpand());
    a.SelectAccessoryProducts->setEnabled(frames && accessoryProducts_->CanSelectAll());
    // Page 0 gives the product accessories and page 1 the accessory products. Any other index,
    // such as the -1 of a tab widget without pages, gives null and disables ToggleRequired. The
    // casts give both branches the common base type that the conditional needs.
    const int page = accessoryPages_->currentIndex();
    TProductAccessoriesBaseFrame* accessoryFrame = page == 0   ? static_cast<TProductAccessoriesBaseFrame*>(productAccessories_)
                                                   : page == 1 ? static_cast<TProductAccessoriesBaseFrame*>(accessoryProducts_)
                                                               : nullptr;
    a.ToggleRequired->setEnabled(frames && accessoryFrame && accessoryFrame->CanToggleRequired());
    a.AddNote->setEnabled(frames && shown && vehicleNotes_->CanAddNotes());
    a.RemoveNote->setEnabled(frames && vehicleNotes_->CanRemoveNotes());
    a.CollapseNotes->setEnabled(frames && vehicleNotes_->CanCollapse());
    a.ExpandNotes->setEnabled(frames && vehicleNotes_->CanExpand());
    a.SelectNotes->setEnabled(frames && vehicleNotes_->CanSelectAll());
    a.AddProductFeature->setEnabled(frames && shown);
    a.RemoveProductFeature->setEnabled(frames && productFeatures_->HasFocusedRecord());
    a.NewImage->setEnabled(frames && shown);
    a.DeleteImage->setEnabled(frames && productImages_->CanDeleteImage());
    a.UpdateImage->setEnabled(frames && productImages_->CanUpdateImage());
    a.MoveImageUp->setEnabled(frames && productImages_->CanMoveImageUp());
    a.MoveImageDown->setEnabled(frames && productImages_->CanMoveImageDown());
    a.ShowImage->setEnabled(frames && productImages_->CanShowImage());
}

// The state is worked out again here because the enabled flags may be older than the last change:
// edits in a grid are announced through a queued connection. The action must not be null.
void TDetailTabs::Execute(QAction* action, bool productStored)
{
    // A command runs only while its enabling rule holds.
    UpdateActions(productStored);
    if (!action->isEnabled())
        return;
    const Actions& a = parts_.Commands;
    // Pairs each action with its call. The lambdas capture this and live only for the length of
    // this call.
    const std::pair<QAction*, std::function<void()>> commands[] = {
        {a.AddProductAccessory, [this] { productAccessories_->BrowseProducts(); }},
        {a.RemoveProductAccessory, [this] { productAccessories_->RemoveProducts(); }},
        {a.CollapseProductAccessories, [this] { productAccessories_->CollapseAll(); }},
        {a.ExpandProductAccessories, [this] { productAccessories_->ExpandAll(); }},
        {a.SelectProductAccessories, [this] { productAccessories_->SelectAll(); }},
        {a.AddAccessoryProduct, [this] { accessoryProducts_->BrowseProducts(); }},
        {a.RemoveAccessoryProduct, [this] { accessoryProducts_->RemoveProducts(); }},
        {a.CollapseAccessoryProducts, [this] { accessoryProducts_->CollapseAll(); }},
        {a.ExpandAccessoryProducts, [this] { accessoryProducts_->ExpandAll(); }},
        {a.SelectAccessoryProducts, [this] { accessoryProducts_->SelectAll(); }},
        {a.ToggleRequired,
         [this] {
             // The else branch can only mean page 1, since UpdateActions has just disabled this
             // action for every page other than 0 and 1.
             if (accessoryPages_->currentIndex() == 0)
                 productAccessories_->ToggleRequired();
             else
                 accessoryProducts_->ToggleRequired();
         }},
        {a.AddNote, [this] { vehicleNotes_->AddNotes(); }},
        {a.RemoveNote, [this] { vehicleNotes_->RemoveNotes(); }},
        {a.CollapseNotes, [this] { vehicleNotes_->CollapseAll(); }},
        {a.ExpandNotes, [this] { vehicleNotes_->ExpandAll(); }},
        {a.SelectNotes, [this] { vehicleNotes_->SelectAll(); }},
        {a.AddProductFeature, [this] { productFeatures_->AddFeature(); }},
        {a.RemoveProductFeature, [this] { productFeatures_->RemoveFeature(); }},
        {a.NewImage, [this] { productImages_->NewImage(); }},
        {a.DeleteImage, [this] { productImages_->DeleteImage(); }},
        {a.UpdateImage, [this] { productImages_->UpdateImage(); }},
        {a.MoveImageUp, [this] { productImages_->MoveImageUp(); }},
        {a.MoveImageDown, [this] { productImages_->MoveImageDown(); }},
        {a.ShowImage, [this] { productImages_->ShowImage(); }},
    };
    // Actions are matched by pointer, and each stands in the table once, so at most one command
    // runs. An enabled action that is not in the table does nothing.
    for (const auto& [candidate, command] : commands)
        if (candidate == action)
            command();
}
