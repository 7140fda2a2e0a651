#include "ImportBatch.h"

#include "ImportSheetModel.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"

#include "util/StorableText.h"

#include <QHash>
#include <QLocale>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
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

bool isPartNumber(const Target& target)
{
    return &target == &Targets[0];
}

// The one text a product cannot do without besides its part number.
bool isDescription(const Target& target)
{
    return &target == &Targets[1];
}

// "Row 3", "Rows 3 and 4", "Rows 3, 7 and 9 to 12": each run of more than
// two neighbouring rows as one range.
QString rowsText(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    QStringList ranges;
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows[j + 1] <= rows[j] + 1)
            ++j;
        if (rows[j] > rows[i] + 1)
            ranges << QStringLiteral("%1 to %2").arg(rows[i]).arg(rows[j]);
        else if (rows[j] > rows[i])
            ranges << QString::number(rows[i]) << QString::number(rows[j]);
        else
            ranges << QString::number(rows[i]);
        i = j + 1;
    }
    if (rows.size() == 1)
        return QStringLiteral("Row ") + ranges.first();
    const QString last = ranges.takeLast();
    return QStringLiteral("Rows ") +
           (ranges.isEmpty() ? last : ranges.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last);
}

// One line per distinct text, naming every row it holds for, in the order
// of their first rows: "    Rows 3 and 7: no part number".
void appendRowLines(QStringList& lines, QList<std::pair<int, QString>> entries, const QString& separator)
{
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    QHash<QString, QList<int>> rowsOf;
    for (const auto& [row, text] : std::as_const(entries)) {
        QList<int>& rows = rowsOf[text];
        if (rows.isEmpty())
            texts << text;
        rows << row;
    }
    for (const QString& text : std::as_const(texts))
        lines << QStringLiteral("    ") + rowsText(rowsOf.value(text)) + separator + text;
}

QList<std::pair<int, QString>> rowEntries(const QList<TImportBatch::TSkippedRow>& rows)
{
    QList<std::pair<int, QString>> entries;
    for (const TImportBatch::TSkippedRow& row : rows)
        entries.push_back({row.Row, row.Reason});
    return entries;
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
        if (isPartNumber(*target))
            partColumn = column;
    }

    // The first row of each part number, in capitals.
    QHash<QString, int> firstRows;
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

        const QString typedPart = partColumn >= 0 ? mapping.ReadCellText(partColumn, row) : QString();
        if (typedPart.isEmpty()) {
            batch.Skipped.push_back({shownRow, QStringLiteral("no part number")});
            continue;
        }
        if (const QString bad = UnstorableCharacters(typedPart); !bad.isEmpty()) {
            batch.Skipped.push_back(
                {shownRow, QStringLiteral("the part number \"%1\" holds characters that cannot be sent: %2")
                               .arg(typedPart, bad)});
            continue;
        }
        // As the editor stores it: "nw-100a" is the product NW-100A.
        const QString partNumber = StorableUpperCase(typedPart);
        if (const auto first = firstRows.constFind(partNumber); first != firstRows.constEnd()) {
            batch.Skipped.push_back(
                {shownRow, QStringLiteral("the part number \"%1\" is in row %2 already; only its first row is imported")
                               .arg(partNumber)
                               .arg(*first)});
            continue;
        }
        firstRows.insert(partNumber, shownRow);

        auto product = std::make_unique<zrProduct13>();
        QStringList fields;
        QList<TOmittedCell> omitted;
        QString unsentDescription;
        QString refusal;
        for (const Column& column : columns) {
            const QString text = mapping.ReadCellText(column.index, row);
            if (text.isEmpty())
                continue; // an empty cell changes nothing
            const Target& target = *column.target;
            switch (target.kind) {
            case Kind::Text:
                if (isPartNumber(target)) {
                    target.setText(*product, toWire(partNumber));
                    break;
                }
                if (const QString bad = UnstorableCharacters(text); !bad.isEmpty()) {
                    if (isDescription(target))
                        unsentDescription = bad;
                    else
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
        // Without its description the row may still change a product that
        // exists, but it does not make a new one.
        if (!unsentDescription.isEmpty())
            fields << QStringLiteral("UpdateOnly");
        product->setCategoryID(categoryId);
        product->setManufacturerID(manufacturerId);
        product->setActive(true); // what a new product starts as
        batch.Products->Add(std::move(product));
        batch.Fields->Add(fields.join(QLatin1Char(',')).toStdString());
        batch.ProductRows.push_back(shownRow);
        batch.pendingOmitted_.push_back(omitted);
        batch.unsentDescriptions_.push_back(unsentDescription);
    }
    return batch;
}

void TImportBatch::TakeAnswer(int first, int count, const zrProduct13Array* answer, int added)
{
    // The stored products come back with their stored part numbers, which
    // an earlier import may have left in small letters.
    QSet<QString> stored;
    QSet<int> products;
    for (int i = 0; answer && i < answer->Count(); ++i)
        if (const zrProduct13* product = answer->GetItems(i)) {
            stored.insert(StorableUpperCase(fromWire(product->PartNumber())));
            products.insert(product->ProductID());
        }
    int surely = 0; // products that land whatever the server holds
    for (int i = first; i < first + count; ++i) {
        const QString& description = unsentDescriptions_.at(i);
        if (description.isEmpty())
            ++surely;
        else if (!stored.contains(fromWire(Products->GetItems(i)->PartNumber()))) {
            Skipped.push_back({ProductRows.at(i), QStringLiteral("the Description holds characters that cannot be "
                                                                 "sent: %1; a new product is not added without one")
                                                      .arg(description)});
            continue;
        }
        if (!description.isEmpty())
            Omitted.push_back({ProductRows.at(i), QStringLiteral("Description"), description});
        Omitted += pendingOmitted_.at(i);
    }
    Added += added;
    Updated += std::max(0, int(answer ? products.size() : surely) - added);
}

void TImportBatch::NotLanded(int first, int count, const QString& reason)
{
    for (int i = first; i < first + count; ++i)
        NotImported.push_back({ProductRows.at(i), reason});
}

QString TImportBatch::SummaryText() const
{
    QStringList lines;
    lines << QStringLiteral("Products added: %1").arg(Added);
    lines << QStringLiteral("Products updated: %1").arg(Updated);
    lines << QStringLiteral("Rows skipped: %1").arg(Skipped.size());
    appendRowLines(lines, rowEntries(Skipped), QStringLiteral(": "));
    if (!NotImported.isEmpty()) {
        lines << QStringLiteral("Rows not imported: %1").arg(NotImported.size());
        appendRowLines(lines, rowEntries(NotImported), QStringLiteral(": "));
    }
    if (!Omitted.isEmpty()) {
        lines << QStringLiteral("Cells not imported because they hold characters that cannot be sent: %1")
                     .arg(Omitted.size());
        QList<std::pair<int, QString>> cells;
        for (const TOmittedCell& cell : Omitted)
            cells.push_back({cell.Row, cell.Column + QStringLiteral(": ") + cell.Characters});
        appendRowLines(lines, cells, QStringLiteral(", "));
    }
    return lines.join(QLatin1Char('\n'));
}
