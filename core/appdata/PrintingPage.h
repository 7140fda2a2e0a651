#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QPageLayout>
#include <QSizeF>
#include <QString>

class RegistryStore;

namespace appdata {

// Lengths of the page set-up are in thousandths of an inch, as the stored
// settings keep them.

enum class TitleAlignment { Top, Center, Bottom };

// One of the three texts of a page header or footer. The text may hold the
// placeholders of ExpandPageTitle.
struct TPageTitle {
    QString Text;
    TitleAlignment VerticalAlignment = TitleAlignment::Top;

    bool operator==(const TPageTitle&) const = default;
};

// A page header or footer: left, centre and right texts in one font.
struct TPageBand {
    QString FontName = QStringLiteral("Tahoma");
    int FontSize = 8; // points
    TPageTitle Left;
    TPageTitle Center;
    TPageTitle Right;

    bool IsEmpty() const { return Left.Text.isEmpty() && Center.Text.isEmpty() && Right.Text.isEmpty(); }
    bool operator==(const TPageBand&) const = default;
};

// Paper, orientation, margins and the header and footer distances from the
// paper's edges. The paper code is the Windows paper number (1 letter,
// 9 A4, ...); 0 is a custom size given by PaperWidth and PaperHeight, which
// always hold the portrait size.
struct TPrinterPage {
    int PaperCode = 1;
    int PaperWidth = 8500;
    int PaperHeight = 11000;
    bool Landscape = false;
    int MarginLeft = 500;
    int MarginTop = 500;
    int MarginRight = 500;
    int MarginBottom = 500;
    int HeaderDistance = 200;
    int FooterDistance = 200;
    TPageBand PageHeader;
    TPageBand PageFooter;

    bool operator==(const TPrinterPage&) const = default;

    // Paper, orientation and margins for Qt; the distances and the bands
    // stay here.
    QPageLayout ToPageLayout() const;
    void AssignPageLayout(const QPageLayout& layout);

    // Geometry only: what a report remembers per link.
    void SaveGeometry(RegistryStore& reg) const;
    void LoadGeometry(const RegistryStore& reg);

    QJsonObject ToJson() const;
    // Missing or mistyped members keep their current values.
    void AssignJson(const QJsonObject& json);
};

// Paper codes and Qt page sizes of the papers both know; 0 and
// QPageSize::Custom when the other side has no match.
int PaperCodeOf(QPageSize::PageSizeId id);
QPageSize::PageSizeId PageSizeIdOf(int paperCode);

// Replaces the placeholders "[Page # of Pages #]", "[Page #]", "[Pages #]",
// "[Date Printed]", "[Time Printed]" and "[Date & Time Printed]" (dates and
// times in the locale's short format).
QString ExpandPageTitle(const QString& text, int page, int pageCount, const QDateTime& printed);

} // namespace appdata
