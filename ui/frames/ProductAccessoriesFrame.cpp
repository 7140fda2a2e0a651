#include "ProductAccessoriesFrame.h"

#include "datatables/DataAbstractData.h"

TProductAccessoriesFrame::TProductAccessoriesFrame(QWidget* parent) : TProductAccessoriesBaseFrame(parent)
{
    setObjectName(QStringLiteral("ProductAccessories"));
}

void TProductAccessoriesFrame::AddProduct(const zrProduct5& Product)
{
    AddLink(FramesData().GetProductAccessories(), "AccessoryId", Product);
}

void TProductAccessoriesFrame::BindData()
{
    BindTable(FramesData().ProductAccessoriesTable);
}

void TProductAccessoriesFrame::ToggleRequired()
{
    ToggleRequiredOf(FramesData().GetProductAccessories());
}
