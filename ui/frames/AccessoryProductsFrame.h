#pragma once

#include "frames/ProductAccessoriesBaseFrame.h"

// The products the current product is an accessory of ("Accessory To"): the
// current product becomes an accessory of a picked product.
class TAccessoryProductsFrame : public TProductAccessoriesBaseFrame {
    Q_OBJECT

public:
    explicit TAccessoryProductsFrame(QWidget* parent = nullptr);

    void AddProduct(const zrProduct5& Product) override;
    void BindData() override;
    void ToggleRequired() override;
};
