/*
 * Keeps the chosen make, the visit history, the year filter and the listed rows in step, and
 * announces changes by signals. Choosing a make sets the index, then ShowMake fetches its
 * vehicles, and control runs on through FillYears and SetYearIndex to FillVehicleList. Choosing a
 * year enters that chain at SetYearIndex and works on the vehicles already held. Back and Up are
 * other ways to choose a make and also go through SelectMake.
 */
#include "VehicleBrowser.h"

#include "PickerSupport.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "session/RemoteContext.h"
#include "settings/ProgramSettings.h"
#include "trees/VehicleList.h"

#include "zrVehicles_Intf.h"

#include <QScopeGuard>

#include <algorithm>

const QString TVehicleBrowser::AllYearsText = QStringLiteral("All years");

// selection_ is bound to listModel_, which is declared before it and is therefore built first and
// destroyed after it.
TVehicleBrowser::TVehicleBrowser(TApplicationData& data, TpvxMake* presetMake, QObject* parent)
    : QObject(parent), data_(data), presetMake_(presetMake), currentMake_(presetMake),
      selectedVehicles_(std::make_unique<zrVehicleBrowseArray>()), selection_(&listModel_)
{
}

TVehicleBrowser::~TVehicleBrowser() = default;

void TVehicleBrowser::LoadMakes()
{
    TpvxMakeList& makes = data_.GetVehicleList().Makes();
    if (makes.Count() == 0)
        makes.Load();
    QList<TPickItemsModel::Item> items;
    int preset = -1;
    for (int i = 0; i < makes.Count(); ++i) {
        TpvxMake* make = makes.GetItem(i);
        items.append({make->GetMake(), {}, 0, make});
        // Compares ids, not pointers, so the preset make need not be the same object as the tree's
        // node. The first match wins.
        if (presetMake_ && preset < 0 && make->MakeId() == presetMake_->MakeId())
            preset = i;
    }
    makeItems_.SetItems(items);
    SetMakeIndex(-1);
    if (preset >= 0)
        SelectMake(preset);
    // The index is still -1 when there was no preset make or the list lacks it. A stored name that
    // is not found gives -1 in turn, and item 0 is shown.
    if (makeIndex_ < 0 && makeItems_.Count() > 0) {
        const int stored = makeItems_.IndexOfText(settings::Read(data_.GetSettings(), settings::VehicleBrowseMake));
        SelectMake(stored >= 0 ? stored : 0);
    }
}

void TVehicleBrowser::SelectMake(int index)
{
    // The make shown is asked for again only when its vehicles could not
    // be fetched: choosing it is then the way to try again.
    if ((index == makeIndex_ && (index < 0 || vehicles_)) || index < -1 || index >= makeItems_.Count())
        return;
    // Announced before the fetch, so the combo box already shows the new make if the call raises.
    // For -1 only the index changes; the rows stay.
    SetMakeIndex(index);
    if (index >= 0)
        ShowMake(makeItems_.ObjectAt<TpvxMake>(index));
}

void TVehicleBrowser::SetMakeIndex(int index)
{
    makeIndex_ = index;
    emit MakeIndexChanged(index);
}

void TVehicleBrowser::ShowMake(TpvxMake* make)
{
    if (!make)
        return;
    session::RemoteContext& context = data_.GetRemoteContext();
    session::WaitBracket wait(context);
    // Emits StateChanged on each way out from here, including the exception, because the make or
    // the history may have changed in all of them.
    const auto notify = qScopeGuard([this] { emit StateChanged(); });

    TpvxMake* shown = currentMake_;
    currentMake_ = make;
    const QString visitText = QString::number(make->MakeId());
    // Showing the make that is already last adds no entry. Back depends on this: it shortens the
    // history first and then shows the make now at its end.
    const bool visit = history_.isEmpty() || history_.last().Text != visitText;
    if (visit)
        history_.append({visitText, make});

    std::unique_ptr<zrVehicleBrowseArray> answer;
    try {
        remoting::Channel& channel = context.channel();
        remoting::Message& message = context.message();
        const std::unique_ptr<IzrVehicleServices> service = CozrVehicleServices::Create(message, channel);
        const std::string sessionId = context.sessionId();
        // The Boolean answer says nothing the list does not.
        service->GetVehicleBrowse(sessionId, make->MakeId(), answer);
    } catch (...) {
        // Nothing of the make shown before may pass for the new one's.
        vehicles_.reset();
        yearItems_.Clear();
        // Refills the list as well, which comes out empty because vehicles_ was reset first.
        SetYearIndex(-1);
        throw;
    }
    if (!answer) {
        // The rows stay, so the make they belong to stays the chosen one.
        currentMake_ = shown;
        // Takes out only an entry appended by this call; otherwise the last entry belongs to an
        // earlier visit.
        if (visit)
            history_.removeLast();
        int index = -1;
        for (int i = 0; i < makeItems_.Count(); ++i) {
            if (makeItems_.ObjectAt<TpvxMake>(i) == shown)
                index = i;
        }
        // Sets the index directly, since SelectMake could start another fetch. It stays -1 when
        // the make shown before is not in the list.
        SetMakeIndex(index);
        return;
    }
    vehicles_ = std::move(answer);
    FillYears();
}

void TVehicleBrowser::FillYears()
{
    // Read before the index and the items change, because YearText depends on both.
    const QString remembered = YearText();
    QList<int32_t> years;
    for (const zrVehicleBrowse* vehicle : *vehicles_) {
        if (vehicle && !years.contains(vehicle->Year()))
            years.append(vehicle->Year());
    }
    std::sort(years.begin(), years.end());
    // No year is chosen while the items are exchanged, so the old index is not applied to the new
    // items.
    SetYearIndex(-1);
    QList<TPickItemsModel::Item> items;
    items.append({AllYearsText, {}, 0, nullptr});
    // Sorted upwards and read backwards: 2019, 2021 and 2020 become "All years", 2021, 2020, 2019.
    for (auto year = years.crbegin(); year != years.crend(); ++year)
        items.append({QString::number(*year), {}, 0, nullptr});
    yearItems_.SetItems(items);
    const int kept = yearItems_.IndexOfText(remembered);
    SetYearIndex(kept >= 0 ? kept : 0);
}

void TVehicleBrowser::SelectYear(int index)
{
    if (index == yearIndex_ || index < -1 || index >= yearItems_.Count())
        return;
    SetYearIndex(index);
}

void TVehicleBrowser::SetYearIndex(int index)
{
    // Refills the list even when the index is unchanged, because the vehicles behind it may be
    // new.
    yearIndex_ = index;
    emit YearIndexChanged(index);
    FillVehicleList();
}

void TVehicleBrowser::FillVehicleList()
{
    QList<TVehicleBrowseRow> rows;
    if (yearIndex_ >= 0 && vehicles_) {
        const QString year = YearText();
        for (const zrVehicleBrowse* vehicle : *vehicles_) {
            if (!vehicle)
                continue;
            // Item 0 lets every year through. For other items the year is compared with the item's
            // text, so "2020" lists only vehicles of 2020.
            if (yearIndex_ > 0 && QString::number(vehicle->Year()).compare(year, Qt::CaseInsensitive) != 0)
                continue;
            rows.append({vehicle->VehicleID(), fromWire(vehicle->Model()), vehicle->Year(),
                         fromWire(vehicle->BodyType()), fromWire(vehicle->Trim())});
        }
    }
    listModel_.SetRows(rows);
    emit StateChanged();
}

void TVehicleBrowser::Back()
{
    if (!CanGoBack())
        return;
    // Drops the current visit, which leaves the one before it last. After visits to A, B and C,
    // the history becomes A, B and make B is chosen again.
    history_.removeLast();
    const TpvxMake* make = history_.last().Make;
    SelectMake(make ? makeItems_.IndexOfText(make->GetMake()) : -1);
    // The history got shorter even if SelectMake found nothing to do and emitted nothing.
    emit StateChanged();
}

void TVehicleBrowser::Up()
{
    if (CanGoUp())
        SelectMake(makeIndex_ - 1);
}

QList<int> TVehicleBrowser::SelectedRows() const
{
    return pickers::SelectedRowNumbers(selection_);
}

const zrVehicleBrowseArray& TVehicleBrowser::GetSelectedVehicles()
{
    selectedVehicles_->Clear();
    for (const int row : SelectedRows()) {
        // Row numbers count the rows listed under the chosen year, so they must be looked up in
        // the list model and not in vehicles_.
        const TVehicleBrowseRow& source = listModel_.At(row);
        zrVehicleBrowse* vehicle = selectedVehicles_->AddNew();
        vehicle->setVehicleID(source.VehicleId);
        vehicle->setModel(toWire(source.Model));
        vehicle->setYear(source.Year);
        vehicle->setBodyType(toWire(source.BodyType));
        vehicle->setTrim(toWire(source.Trim));
    }
    return *selectedVehicles_;
}

void TVehicleBrowser::SaveSettings()
{
    // Stores the name, not the position; LoadMakes looks it up by text, so the list may change in
    // between.
    settings::Write(data_.GetSettings(), settings::VehicleBrowseMake, MakeText());
}
