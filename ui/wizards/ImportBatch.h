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
// stands is skipped and named, and never stops the others. Part numbers
// are sent in capitals, as the editor stores them, and each goes once: of
// rows with the same part number (letter case aside) the first is
// imported and the others are skipped.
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
    // sets (the part number always among them). A product whose
    // description cannot be sent also names "UpdateOnly": it may change
    // the product of its part number, but a new product needs its
    // description, so none is added for it.
    std::unique_ptr<zrProduct13Array> Products;
    std::unique_ptr<zrStringArray> Fields;
    // The sheet row of each product.
    QList<int> ProductRows;
    QList<TSkippedRow> Skipped;
    // Rows sent, or to be sent, that did not land: refused by the server,
    // or left unsent when the import stopped.
    QList<TSkippedRow> NotImported;
    // Cells left out of products that landed.
    QList<TOmittedCell> Omitted;

    // How many products the server added, and how many of those it
    // already had it updated.
    int Added = 0;
    int Updated = 0;
    // Takes the answer to the call that sent products first .. first +
    // count - 1 (the products stored, in order; one that could only update
    // a product that does not exist is left out), and the number added.
    void TakeAnswer(int first, int count, const zrProduct13Array* answer, int added);
    // Those products did not land, for the reason given.
    void NotLanded(int first, int count, const QString& reason);

    // The summary the wizard ends with: the counts, and every row left out.
    QString SummaryText() const;

private:
    // Per product: the cells left out of it, noted once it lands, and the
    // characters of its description that cannot be sent (none: empty).
    QList<QList<TOmittedCell>> pendingOmitted_;
    QList<QString> unsentDescriptions_;
};

// What a cell of a Boolean column means: "1", "True" or "Yes" in any case;
// a "Universal Flag" column also takes "Universal".
bool ImportIsTrueText(const QString& text);
bool ImportIsUniversalText(const QString& text);
