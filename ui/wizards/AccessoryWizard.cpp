/*
 * Links each product of one list to each product of a second list as its accessory, through pages
 * run by the TWizardFrame base. The constructor builds the pages and actions and then binds a
 * private data table; the two lists hold the user's choice until Run. There SaveAccessories turns
 * both lists into id pairs, drops self-links and links the server already has, and sends the rest
 * in parts. The page-flow methods recognise pages by the sheet pointers stored during
 * construction. The table must be bound before a run, because ExistingLinks borrows its adapter
 * for the lookups.
 */
#include "AccessoryWizard.h"

#include "dialogs/DialogLook.h"
#include "pickers/ProductListFrame.h"

#include "appdata/ApplicationData.h"
#include "datatables/DataAbstractData.h"
#include "settings/ProgramSettings.h"

#include "data/DataTable.h"

#include <QAction>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QSet>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

const QString ListInstruction =
    QStringLiteral("Click the Add button below to browse for one or more products. You can add and remove products "
                   "using the buttons below. Click the Next button once your list is complete.");

} // namespace

TAccessoryWizardForm::TAccessoryWizardForm(TApplicationData& data, QWidget* parent, TWizardOptions options)
    : TWizardFrame(data, parent,
                   {QStringLiteral("Product Accessory Wizard"),
                    QString::fromLatin1(settings::SkipAccessoryWizardWelcome.Name),
                    QString::fromLatin1(settings::RestartAccessoryWizard.Name), QStringLiteral("Associating Products")},
                   std::move(options)),
      productAccessoriesTable_(std::make_unique<data::DataTable>(ProductAccessoriesDefinition::LogicalName))
{
    setObjectName(QStringLiteral("AccessoryWizardForm"));
    AddWelcomeSheet(QStringLiteral("This wizard will guide you through the steps necessary to associate product "
                                   "accessories to one-or-more products, optionally specifying whether the accessory "
                                   "is required."));

    // AddListPage also fills productList_, through its last argument. The actions below capture
    // only this and read the pointer when triggered.
    productSheet_ = AddListPage(QStringLiteral("ProductSheet"), QStringLiteral("Select Products"),
                                QStringLiteral("Accessory Products"), QStringLiteral("ProductList"), productList_)
                        .Sheet;
    addProductAction_ = NewAction(QStringLiteral("AddProductAction"), QStringLiteral("Add"),
                                  QStringLiteral("Browse for Product(s)"), [this] { productList_->BrowseProducts(); });
    removeProductAction_ =
        NewAction(QStringLiteral("RemoveProductAction"), QStringLiteral("Remove"), QStringLiteral("Remove Product(s)"),
                  [this] {
                      if (Confirm(QStringLiteral("Remove selected product(s)?")))
                          productList_->DeleteSelected();
                  });
    clearProductsAction_ =
        NewAction(QStringLiteral("ClearProductsAction"), QStringLiteral("Clear"), QStringLiteral("Clear Product(s)"),
                  [this] {
                      if (Confirm(QStringLiteral("Clear product(s)?")))
                          productList_->Clear();
                  });
    {
        // The list's parent is the group box that AddListPage made, and the layout of that box is
        // a QHBoxLayout, which is what makes the cast valid. Another kind of layout there would
        // break it.
        auto* group = productList_->parentWidget();
        AddButtons(group, static_cast<QBoxLayout*>(group->layout()),
                   {addProductAction_, removeProductAction_, clearProductsAction_});
    }

    AddStartSheet({QStringLiteral("The wizard has gathered enough information to begin the product-accessory "
                                  "association process. This process may take some time, depending on the number of "
                                  "products and accessories specified."),
                   QStringLiteral("Click the Next button to begin associating your accessory list with your specified "
                                  "products.")});
    AddProgressSheet({QStringLiteral("The wizard is now associating each of the selected accessories to each of your "
                                     "specified products."),
                      QStringLiteral("Please be patient while this process runs. Depending on the number of products "
                                     "and accessories selected, the process may take some time.")},
                     {QStringLiteral("Preparing product-accessory association information"),
                      QStringLiteral("Associating accessories with products"),
                      QStringLiteral("Finalizing product associations")});
    AddFinishSheet(QStringLiteral("The Product Accessory Wizard has completed succesfully."));

    // Added after the finish page yet shown second: NextPage and PreviousPage place it between the
    // product page and the start page, whatever the order of these calls.
    accessorySheet_ = AddListPage(QStringLiteral("AccessorySheet"), QStringLiteral("Select Accessories"),
                                  QStringLiteral("Product Accessories"), QStringLiteral("AccessoryList"),
                                  accessoryList_)
                          .Sheet;
    addAccessoryAction_ =
        NewAction(QStringLiteral("AddAccessoryAction"), QStringLiteral("Add"), QStringLiteral("Browse for accessories"),
                  [this] { accessoryList_->BrowseProducts(); });
    removeAccessoryAction_ =
        NewAction(QStringLiteral("RemoveAccessoryAction"), QStringLiteral("Remove"),
                  QStringLiteral("Remove accessories"), [this] {
                      if (Confirm(QStringLiteral("Remove selected accessories?")))
                          accessoryList_->DeleteSelected();
                  });
    clearAccessoriesAction_ =
        NewAction(QStringLiteral("ClearAccessoriesAction"), QStringLiteral("Clear"),
                  QStringLiteral("Clear accessories"), [this] {
                      if (Confirm(QStringLiteral("Clear accessories?")))
                          accessoryList_->Clear();
                  });
    {
        auto* group = accessoryList_->parentWidget();
        AddButtons(group, static_cast<QBoxLayout*>(group->layout()),
                   {addAccessoryAction_, removeAccessoryAction_, clearAccessoriesAction_});
    }

    // UpdatePageActions uses both lists and their Remove and Clear actions without null checks, so
    // they have to exist before the frame gets a reason to call it.
    FormCreate();
    BindTable();
    AddRequiredColumn();
}

// Defined here because the header only forward-declares data::DataTable, and the unique_ptr needs
// the complete type to delete it.
TAccessoryWizardForm::~TAccessoryWizardForm() = default;

// Builds one page with a titled group and a product list inside it. The list comes back through
// the reference, the sheet through the returned page; the buttons are added later by AddButtons,
// into the row created here.
TWizardFrame::TPage TAccessoryWizardForm::AddListPage(const QString& objectName, const QString& caption,
                                                      const QString& groupTitle, const QString& listName,
                                                      TProductListFrame*& list)
{
    const TPage page = AddPage(objectName, caption, {ListInstruction});
    QGroupBox* group = AddGroup(page.Content, groupTitle);
    auto* row = new QHBoxLayout(group);
    list = new TProductListFrame(group);
    list->setObjectName(listName);
    list->SetMessageBoxes(&Prompts());
    // Room for the part numbers and descriptions side by side.
    list->setMinimumSize(440, 180);
    row->addWidget(list, 1);
    // CanGoNext depends on the list's content and UpdatePageActions on its selection too, so both
    // signals have to bring the actions up to date.
    connect(list, &TProductListFrame::ProductsChanged, this, [this] { UpdateActions(); });
    connect(list, &TProductListFrame::SelectionChanged, this, [this] { UpdateActions(); });
    return page;
}

// The action belongs to the wizard and keeps its own copy of execute, so callers may pass a
// temporary lambda. The work runs through Guard instead of directly from the signal.
QAction* TAccessoryWizardForm::NewAction(const QString& objectName, const QString& caption, const QString& hint,
                                         const std::function<void()>& execute)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(objectName);
    action->setToolTip(hint);
    connect(action, &QAction::triggered, this, [this, execute] { Guard(execute); });
    return action;
}

void TAccessoryWizardForm::AddButtons(QWidget* group, QBoxLayout* row, std::initializer_list<QAction*> actions)
{
    auto* buttons = new QVBoxLayout;
    for (QAction* action : actions) {
        auto* button = new QPushButton(group);
        // The button's name follows from the action's: AddProductAction gives AddProductButton.
        // Renaming an action therefore renames its button as well.
        button->setObjectName(action->objectName().replace(QStringLiteral("Action"), QStringLiteral("Button")));
        // In a dialog a push button is auto-default unless told otherwise, and Enter could then
        // press Add or Remove by accident.
        button->setAutoDefault(false);
        dialoglook::BindButton(*button, *action);
        buttons->addWidget(button);
    }
    // The stretch takes the spare height, so the buttons stay together at the top beside the list.
    buttons->addStretch(1);
    row->addLayout(buttons);
}

void TAccessoryWizardForm::BindTable()
{
    data::DataTable& table = *productAccessoriesTable_;
    for (const data::FieldDef& field : ProductAccessoriesDefinition::Fields())
        table.addField(field);
    table.setParam("ProductId", data::Value(int32_t(0)));
    // Without this data module the table stays without an adapter. The wizard can still be opened
    // and filled in; SaveAccessories checks for the adapter and refuses the run. The adapter is a
    // member of the module, so the module has to outlive its use here.
    if (auto* tables = Data().GetDataAbstractDataAs<datatables::TDataAbstractData>())
        table.setAdapter(&tables->ProductsAdapter);
    table.setBusinessRulesId(ProductAccessoriesDefinition::ZrRulesId);
}

// Only the accessory list gets the column. SaveAccessories looks the value up by accessory id, so
// one tick applies to that accessory under all the chosen products.
void TAccessoryWizardForm::AddRequiredColumn()
{
    accessoryList_->ShowRequiredColumn();
}

datatables::IzrProductAccessories& TAccessoryWizardForm::GetTableRules() const
{
    return productAccessoriesTable_->rulesAs<datatables::IzrProductAccessories>();
}

// ---- page flow

QWidget* TAccessoryWizardForm::NextPage(QWidget* page) const
{
    // The order is products, accessories, start page. For other pages, the welcome page included,
    // the answer is null and this override names no successor.
    if (page == productSheet_)
        return accessorySheet_;
    if (page == accessorySheet_)
        return StartSheet();
    return nullptr;
}

// Mirrors NextPage and has to change with it, or Back and Next would follow different paths.
QWidget* TAccessoryWizardForm::PreviousPage(QWidget* page) const
{
    if (page == StartSheet())
        return accessorySheet_;
    if (page == accessorySheet_)
        return productSheet_;
    if (page == productSheet_)
        return WelcomeSheet();
    return nullptr;
}

// An empty list holds the user on its page. Even with both lists filled a run may have nothing to
// send, for example when the same single product is in both.
bool TAccessoryWizardForm::CanGoNext(QWidget* page) const
{
    if (page == productSheet_)
        return productList_->HasProducts();
    if (page == accessorySheet_)
        return accessoryList_->HasProducts();
    return true;
}

void TAccessoryWizardForm::UpdatePageActions()
{
    removeProductAction_->setEnabled(productList_->HasSelection());
    clearProductsAction_->setEnabled(productList_->HasProducts());
    removeAccessoryAction_->setEnabled(accessoryList_->HasSelection());
    clearAccessoriesAction_->setEnabled(accessoryList_->HasProducts());
}

// ---- the run

void TAccessoryWizardForm::Run()
{
    // Step 1 has no work of its own. If SaveAccessories throws, step 2 stays open and step 3 is
    // never begun; after a normal run step 3 is still open when this method returns.
    BeginStep(1);
    EndStep(1);
    BeginStep(2);
    SaveAccessories();
    EndStep(2);
    BeginStep(3);
}

QHash<int32_t, QSet<int32_t>> TAccessoryWizardForm::ExistingLinks(const QList<TProductListRecord>& products,
                                                                  const QList<TProductListRecord>& accessories) const
{
    // One fetch per product, or one per accessory when those are fewer: a
    // whole category with a few accessories costs a few calls, not one per
    // product.
    const bool byAccessory = accessories.size() < products.size();
    // With 500 products and 3 accessories, 3 < 500 selects the lookup by accessory and 3 fetches;
    // with equal counts the lookup goes by product. Both tables supply ProductId and AccessoryId,
    // so the result has the same shape either way.
    const char* logicalName =
        byAccessory ? AccessoryProductsDefinition::LogicalName : ProductAccessoriesDefinition::LogicalName;
    data::DataTable existing(logicalName);
    for (const data::FieldDef& field :
         byAccessory ? AccessoryProductsDefinition::Fields() : ProductAccessoriesDefinition::Fields())
        existing.addField(field);
    // SaveAccessories has checked this adapter for null before it calls here.
    existing.setAdapter(productAccessoriesTable_->adapter());
    QHash<int32_t, QSet<int32_t>> links;
    for (const TProductListRecord& listed : byAccessory ? accessories : products) {
        // The table is closed before the parameter changes, so that open fetches the rows for the
        // new id instead of keeping the previous ones.
        existing.close();
        // When the loop walks the accessories, listed.ProductId is the accessory's own id, as both
        // lists hold the same kind of record.
        existing.setParam(byAccessory ? "AccessoryId" : "ProductId", data::Value(listed.ProductId));
        existing.open();
        for (existing.first(); !existing.eof(); existing.next())
            links[existing.field("ProductId").asInt32()].insert(existing.field("AccessoryId").asInt32());
    }
    return links;
}

void TAccessoryWizardForm::SaveAccessories()
{
    data::DataTable& table = *productAccessoriesTable_;
    // Checked before anything is fetched or cleared, so a missing connection gives this message
    // and leaves the rows of the last run alone.
    if (!table.adapter())
        throw std::runtime_error("The product accessories cannot be saved: there is no connection for data tables.");
    const QList<TProductListRecord> products = productList_->Products();
    const QList<TProductListRecord> accessories = accessoryList_->Products();
    // A pair the server holds already would fail the whole batch.
    const QHash<int32_t, QSet<int32_t>> existing = ExistingLinks(products, accessories);

    // A new, empty table each run: only the rows appended below are sent.
    table.close();
    // With the log off, removing leftover rows is not recorded as deletions to send to the server.
    // It goes on again before the new rows are appended, since those must count as changes.
    table.setLogChanges(false);
    table.openLocal();
    while (table.recordCount() > 0) {
        table.first();
        table.remove();
    }
    table.setLogChanges(true);

    datatables::IzrProductAccessories& rules = GetTableRules();
    QStringList themselves, held;
    QList<std::pair<int32_t, int32_t>> pairs; // product, accessory
    for (const TProductListRecord& product : products) {
        for (const TProductListRecord& accessory : accessories) {
            // With products 1 and 2 and accessories 2 and 3, the pair (2, 2) is skipped here and
            // (1, 2), (1, 3) and (2, 3) remain. If the server already has (1, 3), the next test
            // moves it to held and two pairs are sent.
            if (product.ProductId == accessory.ProductId) {
                themselves.append(product.PartNumber);
                continue;
            }
            // value gives an empty set for a product without stored links, so a missing key means
            // that nothing is held.
            if (existing.value(product.ProductId).contains(accessory.ProductId)) {
                held.append(QStringLiteral("%1 with %2").arg(product.PartNumber, accessory.PartNumber));
                continue;
            }
            pairs.append({product.ProductId, accessory.ProductId});
        }
    }
    // The server takes a limited number of changes per update: the links go
    // in parts. When a part fails, or the user stops the run between parts,
    // the report says how many were stored.
    const qsizetype added = pairs.size();
    qsizetype saved = 0;
    qsizetype sending = 0; // the links of the part on its way to the server
    // Adds what was stored of a part in flight and reports the total, or says nothing when that is
    // zero. With 25000 links in parts of 10000, a second part with 3 refusals gives 10000 + 9997,
    // so 19997 of 25000 are reported.
    const auto noteSaved = [&](qsizetype storedOfPart) {
        if (sending > 0 && storedOfPart > 0) {
            saved += storedOfPart;
            RefreshMainWindow();
        }
        if (saved > 0)
            NoteDone(QStringLiteral("%1 of %2 were saved.")
                         .arg(QString::number(saved),
                              CountText(added, QStringLiteral("accessory link"), QStringLiteral("accessory links"))));
    };
    try {
        // 25000 links at 10000 a part go as 0 to 9999, 10000 to 19999 and 20000 to 24999. Without
        // pairs the loop does not run and nothing is sent.
        while (saved < added) {
            if (saved > 0)
                QCoreApplication::processEvents();
            // saved is also the index of the next pair to send, so it may only move on once a part
            // has been stored.
            const qsizetype end = std::min<qsizetype>(saved + rowsPerUpdate_, added);
            for (qsizetype i = saved; i < end; ++i) {
                rules.append();
                rules.SetProductId(pairs[i].first);
                rules.SetAccessoryId(pairs[i].second);
                // Without a value for this accessory the field is not set at all, which differs
                // from setting it to false.
                if (const std::optional<bool> required = accessoryList_->Model().Required(pairs[i].second))
                    rules.SetRequired(*required);
                rules.post();
            }
            // Comes before sending is set: a stop here leaves sending at 0, so the rows just
            // posted but not sent are not counted as saved. The next run removes them from the
            // table.
            StopPoint();
            sending = end - saved;
            table.applyUpdates();
            // Cleared before saved moves on, so an exception from the refresh below cannot count
            // the same part twice.
            sending = 0;
            saved = end;
            RefreshMainWindow();
        }
    } catch (const data::UpdatesFailedError& e) {
        // Of a part the server answered, every link but the refused ones is
        // stored. The refusals are counted, not the links left pending: a
        // link another user added meanwhile is refused, yet shows the stored
        // link and is pending no more.
        noteSaved(sending - qsizetype(e.refused().size()));
        throw;
    } catch (...) {
        // Such a failure does not tell how much of the current part was stored, so only the
        // completed parts are counted.
        noteSaved(0);
        throw;
    }
    // Reached only when all parts went through, or when there were none. The skipped pairs are
    // listed from here on, so a failed run does not mention them.
    NoteDone(QStringLiteral("%1 saved.").arg(
        CountText(added, QStringLiteral("accessory link was"), QStringLiteral("accessory links were"))));
    if (!themselves.isEmpty())
        NoteDone(QStringLiteral("Skipped, as no product is an accessory of itself: %1.").arg(themselves.join(", ")));
    if (!held.isEmpty())
        NoteDone(QStringLiteral("Skipped, as the link exists already: %1.").arg(held.join(", ")));
}

// Emptying the lists makes CanGoNext hold the user on each list page again. The table keeps the
// rows of the last run until the next SaveAccessories clears them.
void TAccessoryWizardForm::ResetWizard()
{
    productList_->Clear();
    accessoryList_->Clear();
    TWizardFrame::ResetWizard();
}
