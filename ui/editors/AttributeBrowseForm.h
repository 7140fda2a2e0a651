#pragma once

#include <QDialog>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TAttributeTreeModel;
class TEditorData;

namespace attributes {
class TXObject;
class TzrAttribute;
class TzrAttributeCategory;
class TzrAttributeCategoryList;
class TzrAttributeGroup;
class TzrAttributeStructure;
} // namespace attributes

namespace Ui {
class TAttributeBrowseForm;
}

class TAttributeBrowseForm;
// How a dialog shows its browser: exec() in the program; a test answers
// in its place.
using TAttributeBrowserRunner = std::function<int(TAttributeBrowseForm& browser)>;

// The picker over the vehicle attribute structure, like a file-open
// dialog: "Look in:" shows where the user is, the tree the content of the
// current category, Back and Up move between categories. The category of
// the last OK is opened again next time.
//
// Normal mode: one attribute is chosen (GetSelectedAttribute). Wire mode
// (SetGroupsOnly(true), then SetWiresOnly(true)): only what leads to wire
// attributes is listed, and one group that itself holds a wire is chosen
// (GetSelectedGroup).
class TAttributeBrowseForm : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* CategorySetting = "AttributeBrowseCategory";
    static constexpr const char* RootEntryText = "Vehicle Information";

    // `data` null: the running program's application data. Loads the
    // attribute structure (once per run) and opens the stored category.
    explicit TAttributeBrowseForm(QWidget* parent = nullptr, TEditorData* data = nullptr);
    ~TAttributeBrowseForm() override;

    void SetGroupsOnly(bool value);
    // Also opens the stored category again with the filter, and the
    // caption becomes "Select a Wire".
    void SetWiresOnly(bool value);
    // Opens the tree down to the item and selects it; nothing is selected
    // when it is not below the category shown.
    void SelectAttribute(const attributes::TzrAttribute& attribute);
    void SelectGroup(const attributes::TzrAttributeGroup& group);
    // The selected node's item when it is of that kind; else null.
    attributes::TzrAttribute* GetSelectedAttribute() const;
    attributes::TzrAttributeGroup* GetSelectedGroup() const;

    int32_t CurrentCategoryId() const { return CurrentCategoryId_; }
    const QStringList& History() const { return History_; }
    bool GroupsOnly() const { return GroupsOnly_; }
    bool WiresOnly() const { return WiresOnly_; }

    // The steps and handlers, for the buttons and for tests.
    void OpenCategory(int32_t id);
    void CategoryComboboxChange(int entry);
    void BackActionExecute();
    void UpActionExecute();
    void OpenActionExecute();
    void UpdateActions();

    Ui::TAttributeBrowseForm* Form() const { return ui_.get(); }
    TAttributeTreeModel* TreeModel() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    attributes::TzrAttributeStructure& Structure() const;
    attributes::TzrAttributeCategory* FindCategory(int32_t id) const;
    attributes::TzrAttributeCategory* Root() const;
    void FillLookIn(const attributes::TzrAttributeCategory* category);
    void AddLookInCategories(int depth, const attributes::TzrAttributeCategoryList& list,
                             const attributes::TzrAttributeCategory* target);
    void FillTree(const attributes::TzrAttributeCategory* category);
    void RestrictSelection();
    void StructureTreeViewExpanded(const QModelIndex& index);
    void StructureTreeViewDblClick();
    // The path from the item out to its outermost category, then expanded.
    void AddGroupChain(int32_t id, std::vector<attributes::TXObject*>& path);
    void AddCategoryChain(int32_t id, std::vector<attributes::TXObject*>& path);
    void ExpandPath(const std::vector<attributes::TXObject*>& path);
    void SelectNode(const QModelIndex& index, bool expandAll);
    QModelIndex SelectedNode() const;

    std::unique_ptr<Ui::TAttributeBrowseForm> ui_;
    TEditorData& data_;
    TAttributeTreeModel* model_;
    int32_t CurrentCategoryId_ = -1;
    QStringList History_;
    bool GroupsOnly_ = false;
    bool WiresOnly_ = false;
    bool restricting_ = false;
    bool centered_ = false;
};
