#pragma once

#include <QWidget>

#include <memory>

class IEditorMessageBoxes;
class TProductSpecsModel;
class zrProductSpecArray;

namespace Ui {
class TProductSpecsFrame;
}

// The editor of a product's specification lines: the list in order, an
// edit field for a new line, and Add, Remove, Move Up and Move Down. It
// works on a copy of its own, which the caller takes back (Specs).
class TProductSpecsFrame : public QWidget {
    Q_OBJECT

public:
    explicit TProductSpecsFrame(QWidget* parent = nullptr);
    ~TProductSpecsFrame() override;

    // A copy of the source replaces the frame's lines.
    void LoadSpecs(const zrProductSpecArray& source);
    // Every line, removed ones flagged Deleted.
    const zrProductSpecArray& Specs() const;
    bool Modified() const;
    // The caller forces it when it passes lines edited earlier.
    void SetModified(bool value);

    // The boxes the frame shows its messages in; null: its own.
    void SetMessageBoxes(IEditorMessageBoxes* boxes);

    void AddSpecButtonClick();
    void RemoveSpecButtonClick();
    void MoveUpButtonClick();
    void MoveDownButtonClick();

    // The selected row; -1 for none.
    int SelectedIndex() const;
    TProductSpecsModel* SpecsModel() const { return model_; }
    Ui::TProductSpecsFrame* Frame() const { return ui_.get(); }

private:
    void Select(int row);

    std::unique_ptr<Ui::TProductSpecsFrame> ui_;
    TProductSpecsModel* model_;
    std::unique_ptr<IEditorMessageBoxes> ownBoxes_;
    IEditorMessageBoxes* boxes_;
};
