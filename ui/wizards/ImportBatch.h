#pragma once

#include <QList>
#include <QString>

#include <memory>

class TImportSheetModel;
class zrProduct13Array;
class zrStringArray;

// What one import run sends and what it leaves out, built from the
// mapping row and the sheet rows below it. A row changes only the details
// its mapped, non-empty cells carry; a row that cannot be sent as it
// stands is skipped and named, and never stops the others.
class TImportBatch {
public:
    // A sheet row left out, as the spreadsheet numbers it, and why.
    struct TSkippedRow {
        int Row = 0;
        QString Reason;
    };
    // A cell left out because the wire cannot carry some of its
    // characters; the rest of its row is sent.
    struct TOmittedCell {
        int Row = 0;
        QString Column; // the mapping choice
        QString Characters;
    };

    TImportBatch();
    ~TImportBatch();
    TImportBatch(TImportBatch&&) noexcept;
    TImportBatch& operator=(TImportBatch&&) noexcept;

    // Reads the records of the mapping model from record 1 on; every
    // product goes to the category and the manufacturer given.
    static TImportBatch FromMapping(const TImportSheetModel& mapping, int categoryId, int manufacturerId);

    // The products to send and, for each, the wire names of the fields it
    // sets (the part number always among them).
    std::unique_ptr<zrProduct13Array> Products;
    std::unique_ptr<zrStringArray> Fields;
    // The sheet row of each product.
    QList<int> ProductRows;
    QList<TSkippedRow> Skipped;
    QList<TOmittedCell> Omitted;

    // After the call: how many products the server added, and how many
    // of those it already had it updated.
    int Added = 0;
    int Updated = 0;
    // Counts Updated from the server's answer: every product answered that
    // it did not add.
    void CountAnswer(const zrProduct13Array* answer, int added);

    // The summary the wizard ends with.
    QString SummaryText() const;
};

// What a cell of a Boolean column means: "1", "True" or "Yes" in any case;
// a "Universal Flag" column also takes "Universal".
bool ImportIsTrueText(const QString& text);
bool ImportIsUniversalText(const QString& text);
