#pragma once

#include <QString>

#include <memory>
#include <vector>

// A spreadsheet number format ("00000", "#,##0.00", "m/d/yyyy", ...): turns
// a cell's number into the text the spreadsheet shows, so that part
// numbers and UPCs keep their leading zeros and dates read as dates, the
// same from .xls and .xlsx. Separators and month names follow the user's
// locale. What it does not draw (fractions, conditions, colours, fill
// characters) falls back to the General look.
class TImportNumberFormat {
public:
    // The format code of a built-in format number; empty for General and
    // for numbers that have none.
    static QString BuiltInCode(int id);

    explicit TImportNumberFormat(const QString& code = {});
    ~TImportNumberFormat();
    TImportNumberFormat(TImportNumberFormat&&) noexcept;
    TImportNumberFormat& operator=(TImportNumberFormat&&) noexcept;

    const QString& Code() const { return code_; }
    bool IsDate() const;
    // The text of a number; date1904 for workbooks that count days from 1904.
    QString Format(double value, bool date1904 = false) const;

    // A number as the General format shows it: up to 15 significant
    // digits in the user's notation, without thousands separators.
    static QString General(double value);

    // One of the code's sections, parsed.
    struct Section;

private:
    QString code_;
    std::vector<std::unique_ptr<Section>> sections_;
};
