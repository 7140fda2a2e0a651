#pragma once

#include "frames/FrameSupport.h"

#include <QFrame>

#include <memory>

namespace Ui {
class TProductFeaturesFrame;
}

class QListWidget;

// The catalogue's list of feature names: add a name, remove the selected
// one. Changes stay in the ProductFeatures table until ApplyUpdates.
class TProductFeaturesFrame : public QFrame {
    Q_OBJECT

public:
    explicit TProductFeaturesFrame(QWidget* parent = nullptr);
    ~TProductFeaturesFrame() override;

    // Lists the names of the table (filled first when it is not yet) and
    // selects the first.
    void LoadFeatures();
    // Adds the typed name, listed as typed and stored trimmed; a blank name
    // is ignored.
    void AddFeature();
    // Asks, then removes the selected name; the item at its place (or the
    // new last one) is selected afterwards.
    void RemoveFeature();
    // Deletes the first ProductFeatures row with that id, if any.
    void DeleteFeatureRow(int Id);
    // "Remove Selected" is enabled exactly while an item is selected.
    void UpdateRemoveLabel();
    // Sends the pending changes of the names.
    void ApplyUpdates();

    void AddProductFeatureButtonClick();
    void RemoveProductFeatureLabelClick();
    void ProductFeaturesListboxClick();

    QListWidget* ProductFeaturesListbox() const;
    void SetPrompts(std::shared_ptr<IFramePrompts> prompts);
    IFramePrompts& Prompts() const { return *prompts_; }

private:
    std::unique_ptr<Ui::TProductFeaturesFrame> ui_;
    std::shared_ptr<IFramePrompts> prompts_;
};
