#pragma once

#include "frames/ProductAccessoriesBaseFrame.h"

// The accessories of the current product ("Accessories"): a picked product
// becomes an accessory of it.
class TProductAccessoriesFrame : public TProductAccessoriesBaseFrame {
    Q_OBJECT

public:
    explicit TProductAccessoriesFrame(QWidget* parent = nullptr);

    void AddProduct(const zrProduct5& Product) override;
    void BindData() override;
    void ToggleRequired() override;
};
