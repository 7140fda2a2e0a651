#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TProductFeatures;
}

class TApplicationData;
class TProductFeaturesFrame;

// The feature administration dialog: the names frame and "&Close", which
// sends the changes. Closing from the title bar leaves them pending.
// Created per use: make it, exec(), then have the values frame reload its
// feature list (TProductFeaturesValues::LoadFeatureList), then free it.
class TProductFeatures : public QDialog {
    Q_OBJECT

public:
    explicit TProductFeatures(QWidget* parent = nullptr);
    // The same; the names are those of the data-table module of `data`,
    // which must be the running program's.
    TProductFeatures(TApplicationData& data, QWidget* parent);
    ~TProductFeatures() override;

    TProductFeaturesFrame* ProductFeaturesFrame1() const;

    // Loads the names.
    void FormCreate();
    // Sends the changes, then closes. When they cannot be sent, asks
    // whether to close anyway (rejected, the changes left pending).
    void CloseButtonClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TProductFeatures> ui_;
};
