/*
 * Points the base frame's helpers for adding a link, binding the table and toggling the required
 * mark at the accessory products data, with ProductId as the link's field.
 */
#include "AccessoryProductsFrame.h"

#include "datatables/DataAbstractData.h"

TAccessoryProductsFrame::TAccessoryProductsFrame(QWidget* parent) : TProductAccessoriesBaseFrame(parent)
{
    setObjectName(QStringLiteral("AccessoryProducts"));
}

void TAccessoryProductsFrame::AddProduct(const zrProduct5& Product)
{
    AddLink(FramesData().GetAccessoryProducts(), "ProductId", Product);
}

void TAccessoryProductsFrame::BindData()
{
    BindTable(FramesData().AccessoryProductsTable);
}

void TAccessoryProductsFrame::ToggleRequired()
{
    ToggleRequiredOf(FramesData().GetAccessoryProducts());
}
