#pragma once

#include "frames/DataGridView.h"
#include "frames/FrameSupport.h"

#include <QFrame>
#include <QStringList>

#include <memory>

class TFeatureNameDelegate;

// The features of the current product: a grid over ProductFeatureValues
// whose feature column picks from the catalogue's feature names. Rows are
// added and removed through the main window's tab actions.
class TProductFeaturesValues : public QFrame {
    Q_OBJECT

public:
    explicit TProductFeaturesValues(QWidget* parent = nullptr);
    ~TProductFeaturesValues() override;

    // Binds the grid, focuses its first row and loads the feature names;
    // after every product load.
    void BindData();
    // Refills the names the feature column offers. An open editor is closed
    // first with its value; when that value is refused, nothing is refilled.
    void LoadFeatureList();
    // Appends a row (the product and True come from the table's insert rule)
    // and opens the feature editor on it.
    void AddFeature();
    // Deletes the focused row, without a question.
    void RemoveFeature();

    // "Remove Product Feature" is enabled while a row is focused.
    bool HasFocusedRecord() const;
    TDataGridView* ProductFeatureValuesView() const { return ProductFeatureValuesGrid; }
    // The names offered, sorted.
    const QStringList& FeatureNames() const { return featureNames_; }
    void SetPrompts(std::shared_ptr<IFramePrompts> prompts);

    // Whether `text` may become the focused row's feature: no other row may
    // hold it in any letter case. False with the error text otherwise.
    bool ProductFeatureColumnPropertiesValidate(const QString& text, QString& errorText) const;

signals:
    // What the frame's commands may do changed: its rows, selection, focus
    // or open groups.
    void StateChanged();

private:
    friend class TFeatureNameDelegate;
    void ShowError(const QString& text);
    // The check of the validation for the row being edited.
    bool ValidateFeature(const QString& text, int editedRow, QString& errorText) const;
    void EditorClosed();

    TDataGridView* ProductFeatureValuesGrid = nullptr;
    TFeatureNameDelegate* featureDelegate_ = nullptr;
    std::shared_ptr<IFramePrompts> prompts_;
    QStringList featureNames_;
};
