#include "ImportBatch.h"

#include "ImportSheetModel.h"

#include "zrCommon_Intf.h"

#include "util/StorableText.h"

#include "remoting/Charset.h"

#include <QLocale>
#include <QSet>
#include <QStringList>

#include <cmath>
#include <optional>

namespace {

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

std::string toWire(const QString& text)
{
    return remoting::utf8ToCp1252(text.toStdString());
}

// A price as the user writes numbers; none when the text is no amount.
std::optional<remoting::Currency> priceOf(const QString& text)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    // Beyond this the amount does not fit the currency's 64 bits.
    if (!ok || !std::isfinite(value) || std::fabs(value) > 922337203685477.0)
        return std::nullopt;
    return remoting::Currency::fromDouble(value);
}

enum class Kind { Text, Flag, UniversalFlag, Price };

// A mapping choice: the product field it fills and how its text is read.
struct Target {
    const char* choice;
    const char* field; // wire name
    Kind kind;
    void (*setText)(zrProduct13&, const std::string&);
    void (*setFlag)(zrProduct13&, bool);
    void (*setPrice)(zrProduct13&, remoting::Currency);
};

#define TEXT_TARGET(Choice, Name)                                                                                     \
    Target{Choice, #Name, Kind::Text, [](zrProduct13& p, const std::string& v) { p.set##Name(v); }, nullptr, nullptr}
#define FLAG_TARGET(Choice, Name, K)                                                                                  \
    Target{Choice, #Name, K, nullptr, [](zrProduct13& p, bool v) { p.set##Name(v); }, nullptr}
#define PRICE_TARGET(Choice, Name)                                                                                    \
    Target{Choice, #Name, Kind::Price, nullptr, nullptr, [](zrProduct13& p, remoting::Currency v) { p.set##Name(v); }}

const Target Targets[] = {
    TEXT_TARGET("Part Number", PartNumber),
    TEXT_TARGET("Description", Description),
    TEXT_TARGET("Large Description", LargeDescription),
    TEXT_TARGET("Application Notes", ApplicationNotes),
    TEXT_TARGET("Website Link", Link),
    FLAG_TARGET("Universal Flag", Universal, Kind::UniversalFlag),
    TEXT_TARGET("UPC", UPC),
    FLAG_TARGET("Show in Vehicle Guides", VehicleGuides, Kind::Flag),
    FLAG_TARGET("Show in Fit Guides", FitGuides, Kind::Flag),
    FLAG_TARGET("Show on Order Forms", OrderForms, Kind::Flag),
    PRICE_TARGET("MSRP Price", MSRPPrice),
    PRICE_TARGET("MAP Price", MAPPrice),
    PRICE_TARGET("Store Price", StorePrice),
    PRICE_TARGET("Online Price", OnlinePrice),
    PRICE_TARGET("Special Price", SpecialPrice),
};

#undef TEXT_TARGET
#undef FLAG_TARGET
#undef PRICE_TARGET

const Target* targetOf(const QString& choice)
{
    for (const Target& target : Targets)
        if (sameText(choice, QLatin1String(target.choice)))
            return &target;
    return nullptr;
}

// "rows 3, 4 and 7" style lists stay readable: the first ones, then a count.
constexpr int ListedAtMost = 20;

QString plural(int count, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

} // namespace

bool ImportIsTrueText(const QString& text)
{
    return sameText(text, QStringLiteral("1")) || sameText(text, QStringLiteral("True")) ||
           sameText(text, QStringLiteral("Yes"));
}

bool ImportIsUniversalText(const QString& text)
{
    return ImportIsTrueText(text) || sameText(text, QStringLiteral("Universal"));
}

TImportBatch::TImportBatch() = default;
TImportBatch::~TImportBatch() = default;
TImportBatch::TImportBatch(TImportBatch&&) noexcept = default;
TImportBatch& TImportBatch::operator=(TImportBatch&&) noexcept = default;

TImportBatch TImportBatch::FromMapping(const TImportSheetModel& mapping, int categoryId, int manufacturerId)
{
    TImportBatch batch;
    batch.Products = std::make_unique<zrProduct13Array>();
    batch.Fields = std::make_unique<zrStringArray>();

    // The mapped columns, once for all rows.
    struct Column {
        int index;
        const Target* target;
    };
    std::vector<Column> columns;
    int partColumn = -1;
    for (int column = 0; column < mapping.SheetColumnCount(); ++column) {
        const Target* target = targetOf(ImportTrimText(mapping.Mapping(column)));
        if (!target)
            continue; // "Ignore", or nothing chosen
        columns.push_back({column, target});
        if (target == &Targets[0])
            partColumn = column;
    }

    const int records = mapping.rowCount();
    for (int record = 1; record < records; ++record) {
        const int row = mapping.SheetRow(record);
        const int shownRow = row + 1;
        bool hasData = false;
        for (const Column& column : columns)
            if (!mapping.ReadCellText(column.index, row).isEmpty()) {
                hasData = true;
                break;
            }
        if (!hasData)
            continue; // a blank row is no product

        const QString partNumber = partColumn >= 0 ? mapping.ReadCellText(partColumn, row) : QString();
        if (partNumber.isEmpty()) {
            batch.Skipped.push_back({shownRow, QStringLiteral("no part number")});
            continue;
        }
        if (const QString bad = UnstorableCharacters(partNumber); !bad.isEmpty()) {
            batch.Skipped.push_back(
                {shownRow, QStringLiteral("the part number \"%1\" holds characters that cannot be sent: %2")
                               .arg(partNumber, bad)});
            continue;
        }

        auto product = std::make_unique<zrProduct13>();
        QStringList fields;
        QList<TOmittedCell> omitted;
        QString refusal;
        for (const Column& column : columns) {
            const QString text = mapping.ReadCellText(column.index, row);
            if (text.isEmpty())
                continue; // an empty cell changes nothing
            const Target& target = *column.target;
            switch (target.kind) {
            case Kind::Text:
                if (const QString bad = UnstorableCharacters(text); !bad.isEmpty()) {
                    omitted.push_back({shownRow, QLatin1String(target.choice), bad});
                    continue;
                }
                target.setText(*product, toWire(text));
                break;
            case Kind::Flag:
                target.setFlag(*product, ImportIsTrueText(text));
                break;
            case Kind::UniversalFlag:
                target.setFlag(*product, ImportIsUniversalText(text));
                break;
            case Kind::Price:
                // A number cell's value, whatever its format shows ("$1,234.50").
                if (const auto number = mapping.ReadCellNumber(column.index, row);
                    number && std::isfinite(*number) && std::fabs(*number) <= 922337203685477.0) {
                    target.setPrice(*product, remoting::Currency::fromDouble(*number));
                } else if (const auto price = priceOf(text)) {
                    target.setPrice(*product, *price);
                } else if (refusal.isEmpty()) {
                    refusal = QStringLiteral("\"%1\" in the %2 column is not an amount").arg(text, QLatin1String(target.choice));
                }
                break;
            }
            fields << QLatin1String(target.field);
        }
        if (!refusal.isEmpty()) {
            batch.Skipped.push_back({shownRow, refusal});
            continue;
        }
        product->setCategoryID(categoryId);
        product->setManufacturerID(manufacturerId);
        product->setActive(true); // what a new product starts as
        batch.Products->Add(std::move(product));
        batch.Fields->Add(fields.join(QLatin1Char(',')).toStdString());
        batch.ProductRows.push_back(shownRow);
        batch.Omitted += omitted;
    }
    return batch;
}

void TImportBatch::CountAnswer(const zrProduct13Array* answer, int added)
{
    Added = added;
    if (!answer) {
        Updated = std::max(0, int(ProductRows.size()) - added);
        return;
    }
    QSet<int> products;
    for (int i = 0; i < answer->Count(); ++i)
        if (const zrProduct13* product = answer->GetItems(i))
            products.insert(product->ProductID());
    Updated = std::max(0, int(products.size()) - added);
}

QString TImportBatch::SummaryText() const
{
    QStringList lines;
    lines << QStringLiteral("Products added: %1").arg(Added);
    lines << QStringLiteral("Products updated: %1").arg(Updated);
    lines << QStringLiteral("Rows skipped: %1").arg(Skipped.size());
    for (int i = 0; i < Skipped.size() && i < ListedAtMost; ++i)
        lines << QStringLiteral("    Row %1: %2").arg(Skipped[i].Row).arg(Skipped[i].Reason);
    if (Skipped.size() > ListedAtMost)
        lines << QStringLiteral("    and %1 more").arg(plural(int(Skipped.size()) - ListedAtMost, "row", "rows"));
    if (!Omitted.isEmpty()) {
        lines << QStringLiteral("Cells not imported because they hold characters that cannot be sent: %1")
                     .arg(Omitted.size());
        for (int i = 0; i < Omitted.size() && i < ListedAtMost; ++i)
            lines << QStringLiteral("    Row %1, %2: %3").arg(Omitted[i].Row).arg(Omitted[i].Column, Omitted[i].Characters);
        if (Omitted.size() > ListedAtMost)
            lines << QStringLiteral("    and %1 more").arg(plural(int(Omitted.size()) - ListedAtMost, "cell", "cells"));
    }
    return lines.join(QLatin1Char('\n'));
}
