#pragma once

#include <QDialog>

#include <memory>

class TProductSpecsFrame;

namespace Ui {
class TProductSpecsForm;
}

// The dialog around the specifications frame. It has no OK or Cancel:
// the window's close button ends it, and the caller takes the frame's
// lines in every case.
//
// The caller: ProductSpecs()->LoadSpecs(its pending lines, then
// SetModified(true); else the product's Specs); exec(); when
// ProductSpecs()->Modified() mark the product changed; keep a copy of
// ProductSpecs()->Specs() as the pending lines.
class TProductSpecsForm : public QDialog {
    Q_OBJECT

public:
    explicit TProductSpecsForm(QWidget* parent = nullptr);
    ~TProductSpecsForm() override;

    TProductSpecsFrame* ProductSpecs() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TProductSpecsForm> ui_;
    bool centered_ = false;
};
