/*
 * Keeps an editable copy of the manufacturer in edited_ and converts it to box texts and back.
 * LoadFields gives the texts to show, IsModified compares box texts with the copy, and
 * ApplyChanges tidies and checks them, merges them with the store's latest details and saves the
 * result. Since the copy is also the measure of what counts as changed, ApplyChanges may alter it
 * only on the way to a save and restores it when that fails. Texts pass through toWire and
 * fromWire between the boxes and the record.
 */
#include "ManufacturerLogic.h"

#include "appdata/ApplicationData.h"
#include "controls/MessageBoxes.h"
#include "util/StorableText.h"
#include "util/StringFuncs.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"

#include <QtGlobal>

namespace {

using Box = TManufacturerBox;

bool isPhoneBox(Box box)
{
    return box == Box::Phone || box == Box::Fax;
}

// A number of blanks only is no number: the text is trimmed before the
// digits are counted.
QString formatPhone(const QString& text)
{
    return QString::fromStdString(FormatPhoneNumber(text.trimmed().toStdString()));
}

const std::string& fieldOf(const zrProductManufacturer& m, Box box)
{
    switch (box) {
    case Box::Manufacturer:
        return m.Manufacturer();
    case Box::Address1:
        return m.Address1();
    case Box::Address2:
        return m.Address2();
    case Box::City:
        return m.City();
    // The State box is kept in the record's Region field; setField must use the same pairing.
    case Box::State:
        return m.Region();
    case Box::PostalCode:
        return m.PostalCode();
    case Box::Country:
        return m.Country();
    case Box::Phone:
        return m.Phone();
    case Box::Fax:
        return m.Fax();
    case Box::Email:
        return m.Email();
    case Box::Website:
        return m.Website();
    }
    // Reached only by a value outside the enum; a reference has to refer to something.
    return m.Manufacturer();
}

void setField(zrProductManufacturer& m, Box box, std::string value)
{
    switch (box) {
    case Box::Manufacturer:
        m.setManufacturer(std::move(value));
        break;
    case Box::Address1:
        m.setAddress1(std::move(value));
        break;
    case Box::Address2:
        m.setAddress2(std::move(value));
        break;
    case Box::City:
        m.setCity(std::move(value));
        break;
    case Box::State:
        m.setRegion(std::move(value));
        break;
    case Box::PostalCode:
        m.setPostalCode(std::move(value));
        break;
    case Box::Country:
        m.setCountry(std::move(value));
        break;
    case Box::Phone:
        m.setPhone(std::move(value));
        break;
    case Box::Fax:
        m.setFax(std::move(value));
        break;
    case Box::Email:
        m.setEmail(std::move(value));
        break;
    case Box::Website:
        m.setWebsite(std::move(value));
        break;
    }
}

} // namespace

const zrProductManufacturer& TApplicationManufacturerStore::GetManufacturer()
{
    return data_.GetManufacturer();
}

void TApplicationManufacturerStore::SetManufacturer(const zrProductManufacturer& manufacturer)
{
    data_.SetManufacturer(manufacturer);
}

const zrProductManufacturer& TApplicationManufacturerStore::RefreshManufacturer()
{
    return data_.RefreshManufacturer();
}

TManufacturerLogic::TManufacturerLogic(IManufacturerStore& store, IMessageBoxes& messages)
    : store_(store), messages_(messages), edited_(std::make_unique<zrProductManufacturer>())
{
    // An exception from this call leaves the constructor, while one from the refresh below is only
    // logged.
    edited_->Assign(&store_.GetManufacturer());
    // The cached details date from the login; another editor may have
    // saved since. Without an answer the dialog shows what it has, and the
    // save merges with what is stored by then.
    try {
        edited_->Assign(&store_.RefreshManufacturer());
    } catch (const std::exception& e) {
        qWarning("Manufacturer details not refreshed: %s", e.what());
    }
}

TManufacturerLogic::~TManufacturerLogic() = default;

QString TManufacturerLogic::FieldText(Box box) const
{
    return fromWire(fieldOf(*edited_, box));
}

TManufacturerFields TManufacturerLogic::LoadFields() const
{
    TManufacturerFields fields;
    for (int i = 0; i < ManufacturerBoxCount; ++i) {
        const Box box = Box(i);
        // Stored numbers are shown formatted as they are (not trimmed first),
        // so that one stored in another form counts as a change.
        fields[box] = isPhoneBox(box) ? QString::fromStdString(FormatPhoneNumber(FieldText(box).toStdString()))
                                      : FieldText(box);
    }
    return fields;
}

// Compares with the stored text itself, not with what LoadFields made of it. A phone number that
// formatting alters therefore counts as modified before the user types anything, and so does a
// single added blank.
bool TManufacturerLogic::IsModified(const TManufacturerFields& fields) const
{
    for (int i = 0; i < ManufacturerBoxCount; ++i)
        if (fields[Box(i)] != FieldText(Box(i)))
            return true;
    return false;
}

void TManufacturerLogic::TidyFields(TManufacturerFields& fields)
{
    for (int i = 0; i < ManufacturerBoxCount; ++i) {
        const Box box = Box(i);
        fields[box] = isPhoneBox(box) ? formatPhone(fields[box]) : fields[box].trimmed();
    }
}

// The order decides which gap is reported first: with city and phone both empty, the city is. The
// second address line and the fax are left out and so may stay empty; a box added here needs a
// text in RequiredName.
const std::array<TManufacturerBox, 9>& TManufacturerLogic::RequiredOrder()
{
    static const std::array<Box, 9> order{Box::Manufacturer, Box::Address1, Box::City,  Box::State,  Box::PostalCode,
                                          Box::Country,      Box::Phone,    Box::Email, Box::Website};
    return order;
}

QString TManufacturerLogic::RequiredName(Box box)
{
    switch (box) {
    case Box::Manufacturer:
        return QStringLiteral("manufacturer");
    case Box::Address1:
        return QStringLiteral("street address");
    case Box::City:
        return QStringLiteral("city");
    case Box::State:
        return QStringLiteral("state");
    case Box::PostalCode:
        return QStringLiteral("postal code");
    case Box::Country:
        return QStringLiteral("country");
    case Box::Phone:
        return QStringLiteral("phone number");
    case Box::Email:
        return QStringLiteral("email address");
    case Box::Website:
        return QStringLiteral("web site");
    case Box::Address2:
    case Box::Fax:
        break;
    }
    return {};
}

// Names the optional boxes too, because the character check in ValidateFields covers every box and
// not just the required ones.
QString TManufacturerLogic::BoxName(Box box)
{
    switch (box) {
    case Box::Address2:
        return QStringLiteral("second address line");
    case Box::Fax:
        return QStringLiteral("fax number");
    default:
        return RequiredName(box);
    }
}

// Expects tidied fields, as a box of blanks would not count as empty. It stops at the first
// problem, so the user gets one message at a time, and gaps come before characters: an empty city
// is reported ahead of a bad character in the street address.
std::optional<TManufacturerBox> TManufacturerLogic::ValidateFields(const TManufacturerFields& fields) const
{
    for (Box box : RequiredOrder()) {
        if (fields[box].isEmpty()) {
            messages_.ShowMessage(TMessageKind::Warning,
                                  QStringLiteral("Please specify a valid %1.").arg(RequiredName(box)));
            return box;
        }
    }
    // What the catalogue cannot store would reach it as "?".
    for (int i = 0; i < ManufacturerBoxCount; ++i) {
        const Box box = Box(i);
        if (const QString bad = UnstorableCharacters(fields[box]); !bad.isEmpty()) {
            messages_.ShowMessage(TMessageKind::Warning, UnstorableTextMessage(BoxName(box), bad));
            return box;
        }
    }
    return std::nullopt;
}

void TManufacturerLogic::StoreFields(const TManufacturerFields& fields)
{
    for (int i = 0; i < ManufacturerBoxCount; ++i) {
        const Box box = Box(i);
        const QString value = isPhoneBox(box) ? formatPhone(fields[box]) : fields[box].trimmed();
        setField(*edited_, box, toWire(value));
    }
}

// Returns false with `focus` set when a check fails, before anything is fetched or stored. A
// failing refresh or save is thrown on to the caller, and true means saved. `fields` is rewritten
// in place in each case.
bool TManufacturerLogic::ApplyChanges(TManufacturerFields& fields, std::optional<TManufacturerBox>& focus)
{
    focus.reset();
    TidyFields(fields);
    focus = ValidateFields(fields);
    if (focus)
        return false;
    // The boxes the user changed, against what they were filled with.
    TManufacturerFields loaded = LoadFields();
    // Tidied like the user's texts, or a stored "Leeds " would differ from the trimmed "Leeds" and
    // pass for a change made here.
    TidyFields(loaded);
    // Serves twice: as the state the other editor's changes are measured against, and as the copy
    // to go back to when the save fails.
    zrProductManufacturer before;
    before.Assign(edited_.get());
    try {
        // A field another editor stored since the dialog opened keeps that
        // value unless it was changed here too.
        zrProductManufacturer latest;
        latest.Assign(&store_.RefreshManufacturer());
        // Writes all boxes first; the loop then puts back the other editor's value where it should
        // win.
        StoreFields(fields);
        for (int i = 0; i < ManufacturerBoxCount; ++i) {
            const Box box = Box(i);
            // Say the city was "Leeds" when loaded and the store now has "York". An untouched box
            // still equals loaded, so "York" is kept; a box changed to "Hull" differs, so "Hull"
            // is saved. If the store still has "Leeds", the box's text stands.
            if (fields[box] == loaded[box] && fieldOf(latest, box) != fieldOf(before, box))
                setField(*edited_, box, fieldOf(latest, box));
        }
        store_.SetManufacturer(*edited_);
    } catch (...) {
        // Nothing was saved: the boxes must still count as changed.
        edited_->Assign(&before);
        throw;
    }
    // Takes over what the store holds after the save, so that the next comparison starts from
    // there and the caller's boxes also show values merged in from the other editor.
    edited_->Assign(&store_.GetManufacturer());
    fields = LoadFields();
    return true;
}
