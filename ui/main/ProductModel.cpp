/*
 * Moves the record's own fields between a product record and the rows of the detail grid. Four
 * tables pair each row with a getter and, where it can be written, a setter; ShowFields,
 * FieldsDiffer and WriteFields just walk these tables. A field therefore gets shown, compared and
 * saved by having an entry, with no further code. Grid access goes through Value and SetValue,
 * which turn a ProductRow into the row name the grid model uses. ShowFields and FieldsDiffer
 * dereference the current record, so SetRecord must have given one before they are called.
 */
#include "ProductModel.h"

#include "DetailGrid.h"
#include "ProductListModel.h"

#include "util/WireText.h"

#include "zrProducts_Intf.h"

#include <string>

namespace {

// A row shown from a field of the record. Set is null for a text row the
// user does not edit as text.
template <typename T>
struct RecordField {
    // Get and Set are plain function pointers, so the lambdas in the tables must capture nothing.
    ProductRow Row;
    T (*Get)(const zrProduct13&);
    void (*Set)(zrProduct13&, T);
};

using RecordTextField = RecordField<std::string>;
using RecordFlagField = RecordField<bool>;
// Amounts travel as the contract currency's raw value.
using RecordAmountField = RecordField<remoting::Currency>;

// Has no setter: dates are shown, but neither compared nor written back.
struct RecordDateField {
    ProductRow Row;
    std::string (*Get)(const zrProduct13&);
};

using ModelRecord = zrProduct13;
using ModelRow = ProductRow;

// The type of an entry's table decides its conversion: entries here pass through fromWire on the
// way to the grid and toWire on the way back. The last two have a null setter, so they count as
// differences in FieldsDiffer while WriteFields skips them.
const RecordTextField recordTextFields[] = {
    {ModelRow::PartNumber, [](const ModelRecord& p) { return p.PartNumber(); }, [](ModelRecord& p, std::string v) { p.setPartNumber(std::move(v)); }},
    {ModelRow::Description, [](const ModelRecord& p) { return p.Description(); },
     [](ModelRecord& p, std::string v) { p.setDescription(std::move(v)); }},
    {ModelRow::Notes, [](const ModelRecord& p) { return p.ApplicationNotes(); },
     [](ModelRecord& p, std::string v) { p.setApplicationNotes(std::move(v)); }},
    {ModelRow::ProductUrl, [](const ModelRecord& p) { return p.Link(); }, [](ModelRecord& p, std::string v) { p.setLink(std::move(v)); }},
    {ModelRow::LargeDescription, [](const ModelRecord& p) { return p.LargeDescription(); },
     [](ModelRecord& p, std::string v) { p.setLargeDescription(std::move(v)); }},
    {ModelRow::StartYear, [](const ModelRecord& p) { return p.StartYear(); }, [](ModelRecord& p, std::string v) { p.setStartYear(std::move(v)); }},
    {ModelRow::EndYear, [](const ModelRecord& p) { return p.EndYear(); }, [](ModelRecord& p, std::string v) { p.setEndYear(std::move(v)); }},
    {ModelRow::UPC, [](const ModelRecord& p) { return p.UPC(); }, [](ModelRecord& p, std::string v) { p.setUPC(std::move(v)); }},
    {ModelRow::Image, [](const ModelRecord& p) { return p.Image(); }, nullptr},
    {ModelRow::Instructions, [](const ModelRecord& p) { return p.Instructions(); }, nullptr},
};

// WriteFields calls these setters without a null test, so each entry needs one; only the text
// table may leave it out.
const RecordFlagField recordFlagFields[] = {
    {ModelRow::Universal, [](const ModelRecord& p) { return p.Universal(); }, [](ModelRecord& p, bool v) { p.setUniversal(v); }},
    {ModelRow::VehicleGuides, [](const ModelRecord& p) { return p.VehicleGuides(); }, [](ModelRecord& p, bool v) { p.setVehicleGuides(v); }},
    {ModelRow::FitGuides, [](const ModelRecord& p) { return p.FitGuides(); }, [](ModelRecord& p, bool v) { p.setFitGuides(v); }},
    {ModelRow::Active, [](const ModelRecord& p) { return p.Active(); }, [](ModelRecord& p, bool v) { p.setActive(v); }},
    {ModelRow::OrderForms, [](const ModelRecord& p) { return p.OrderForms(); }, [](ModelRecord& p, bool v) { p.setOrderForms(v); }},
};

// As with the flags, a setter is required in each entry.
const RecordAmountField recordAmountFields[] = {
    {ModelRow::MSRPPrice, [](const ModelRecord& p) { return p.MSRPPrice(); }, [](ModelRecord& p, remoting::Currency v) { p.setMSRPPrice(v); }},
    {ModelRow::MAPPrice, [](const ModelRecord& p) { return p.MAPPrice(); }, [](ModelRecord& p, remoting::Currency v) { p.setMAPPrice(v); }},
    {ModelRow::OnlinePrice, [](const ModelRecord& p) { return p.OnlinePrice(); },
     [](ModelRecord& p, remoting::Currency v) { p.setOnlinePrice(v); }},
    {ModelRow::StorePrice, [](const ModelRecord& p) { return p.StorePrice(); }, [](ModelRecord& p, remoting::Currency v) { p.setStorePrice(v); }},
    {ModelRow::SpecialPrice, [](const ModelRecord& p) { return p.SpecialPrice(); },
     [](ModelRecord& p, remoting::Currency v) { p.setSpecialPrice(v); }},
};

const RecordDateField recordDateFields[] = {
    {ModelRow::CreateDate, [](const ModelRecord& p) { return p.CreateDate(); }},
    {ModelRow::UpdateDate, [](const ModelRecord& p) { return p.Updatedate(); }},
};

} // namespace

// The row is found by name, not by position, so the order of the enum and of the grid's rows need
// not agree.
QVariant TProductModel::Value(ProductRow row) const
{
    return rows_.Value(TDetailGridModel::RowName(row));
}

void TProductModel::SetValue(ProductRow row, const QVariant& value)
{
    rows_.SetValue(TDetailGridModel::RowName(row), value);
}

void TProductModel::SetButtonEnabled(ProductRow row, int button, bool enabled)
{
    rows_.SetButtonEnabled(TDetailGridModel::RowName(row), button, enabled);
}

QString TProductModel::RowError(ProductRow row) const
{
    return rows_.RowError(TDetailGridModel::RowName(row));
}

void TProductModel::SetRowError(ProductRow row, const QString& error)
{
    rows_.SetRowError(TDetailGridModel::RowName(row), error);
}

// Overwrites the rows with the record's values, so edits not yet written to a record are lost.
// Rows without an entry in the tables keep what they show.
void TProductModel::ShowFields()
{
    const zrProduct13& product = *record_;
    for (const RecordTextField& field : recordTextFields)
        SetValue(field.Row, fromWire(field.Get(product)));
    for (const RecordFlagField& field : recordFlagFields)
        SetValue(field.Row, field.Get(product));
    // The raw integer goes into the row as it is, without rounding through a floating-point value:
    // a raw 125000 is stored as 125000 and compared as 125000 in FieldsDiffer.
    for (const RecordAmountField& field : recordAmountFields)
        SetValue(field.Row, qint64(field.Get(product).raw));
    // Uses the same parser as the product list, so both read a date alike; text that does not
    // parse puts an invalid date-time into the row.
    for (const RecordDateField& field : recordDateFields)
        SetValue(field.Row, TProductListModel::ParseDateTime(fromWire(field.Get(product))));
}

// Compares in the form ShowFields wrote: decoded text, bool and raw amount. Both sides must be
// converted alike, or an untouched row would look edited. The first difference ends the search.
bool TProductModel::FieldsDiffer() const
{
    const zrProduct13& product = *record_;
    for (const RecordTextField& field : recordTextFields)
        if (Text(field.Row) != fromWire(field.Get(product)))
            return true;
    for (const RecordFlagField& field : recordFlagFields)
        if (Value(field.Row).toBool() != field.Get(product))
            return true;
    for (const RecordAmountField& field : recordAmountFields)
        if (Value(field.Row).toLongLong() != field.Get(product).raw)
            return true;
    return false;
}

// Reads the rows and writes to the record passed in, which need not be the one shown; the model's
// own record is not touched unless it is passed.
void TProductModel::WriteFields(zrProduct13& record) const
{
    // A null setter marks a row that is shown only as text; calling it would crash.
    for (const RecordTextField& field : recordTextFields)
        if (field.Set)
            field.Set(record, toWire(Text(field.Row)));
    for (const RecordFlagField& field : recordFlagFields)
        field.Set(record, Value(field.Row).toBool());
    // The counterpart of the raw value in ShowFields: fromRaw takes the integer back without
    // scaling.
    for (const RecordAmountField& field : recordAmountFields)
        field.Set(record, remoting::Currency::fromRaw(Value(field.Row).toLongLong()));
}
