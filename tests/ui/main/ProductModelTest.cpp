// The product model's rows against the record's fields: each row the user
// edits is written into its own field, shown from it again, and counts as
// a change on its own.
#include "main/DetailGrid.h"
#include "main/ProductModel.h"

#include "zrProducts_Intf.h"

#include <gtest/gtest.h>

#include <functional>

TEST(ProductModelTest, EachRowIsItsOwnFieldOfTheRecord)
{
    using R = ProductRow;
    const struct {
        ProductRow row;
        QVariant value;
        std::function<bool(const zrProduct13&)> holds;
    } cases[] = {
        {R::PartNumber, QStringLiteral("NW-1"), [](const zrProduct13& p) { return p.PartNumber() == "NW-1"; }},
        {R::Description, QStringLiteral("Desc"), [](const zrProduct13& p) { return p.Description() == "Desc"; }},
        {R::Notes, QStringLiteral("Notes"), [](const zrProduct13& p) { return p.ApplicationNotes() == "Notes"; }},
        {R::ProductUrl, QStringLiteral("http://a.example"),
         [](const zrProduct13& p) { return p.Link() == "http://a.example"; }},
        {R::LargeDescription, QStringLiteral("Large"),
         [](const zrProduct13& p) { return p.LargeDescription() == "Large"; }},
        {R::StartYear, QStringLiteral("1999"), [](const zrProduct13& p) { return p.StartYear() == "1999"; }},
        {R::EndYear, QStringLiteral("2005"), [](const zrProduct13& p) { return p.EndYear() == "2005"; }},
        {R::UPC, QStringLiteral("012345678905"), [](const zrProduct13& p) { return p.UPC() == "012345678905"; }},
        {R::Universal, true, [](const zrProduct13& p) { return p.Universal(); }},
        {R::VehicleGuides, true, [](const zrProduct13& p) { return p.VehicleGuides(); }},
        {R::FitGuides, true, [](const zrProduct13& p) { return p.FitGuides(); }},
        {R::OrderForms, true, [](const zrProduct13& p) { return p.OrderForms(); }},
        {R::Active, true, [](const zrProduct13& p) { return p.Active(); }},
        {R::MSRPPrice, qint64(101), [](const zrProduct13& p) { return p.MSRPPrice().raw == 101; }},
        {R::MAPPrice, qint64(102), [](const zrProduct13& p) { return p.MAPPrice().raw == 102; }},
        {R::StorePrice, qint64(103), [](const zrProduct13& p) { return p.StorePrice().raw == 103; }},
        {R::OnlinePrice, qint64(104), [](const zrProduct13& p) { return p.OnlinePrice().raw == 104; }},
        {R::SpecialPrice, qint64(105), [](const zrProduct13& p) { return p.SpecialPrice().raw == 105; }},
    };
    zrProduct13 stored;
    stored.setActive(false);
    TDetailGridModel rows;
    rows.SetHasRecord(true);
    TProductModel model(rows);
    model.SetRecord(&stored);
    for (const auto& c : cases) {
        SCOPED_TRACE(TDetailGridModel::RowName(c.row).toStdString());
        model.ShowFields();
        ASSERT_FALSE(model.FieldsDiffer());
        model.SetValue(c.row, c.value);
        EXPECT_TRUE(model.FieldsDiffer());

        zrProduct13 written;
        written.Assign(&stored);
        model.WriteFields(written);
        EXPECT_TRUE(c.holds(written));

        // Shown from what was written, the row has the value again and
        // nothing differs.
        TDetailGridModel again;
        again.SetHasRecord(true);
        TProductModel shown(again);
        shown.SetRecord(&written);
        shown.ShowFields();
        EXPECT_EQ(shown.Value(c.row), c.value);
        EXPECT_FALSE(shown.FieldsDiffer());
    }

    // The picture's row is the file the record names: a change of it
    // counts, but the record keeps the name until the file is stored.
    model.ShowFields();
    model.SetValue(R::Image, QStringLiteral("picked.jpg"));
    EXPECT_TRUE(model.FieldsDiffer());
    zrProduct13 written;
    written.Assign(&stored);
    model.WriteFields(written);
    EXPECT_EQ(written.Image(), "");
}
