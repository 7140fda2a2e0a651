#include "ImportNumberFormat.h"

#include <QDate>
#include <QLocale>

#include <cmath>

namespace {

// One piece of a section: a literal text, a digit place (0 # ?), the
// decimal point, the exponent mark, or a date or time part ("yyyy", "mm").
struct Token {
    enum Kind { Literal, Digit, Point, Exponent, DatePart, General, TextValue } kind;
    QString text;  // the literal, or the date part's letters in lower case
    QChar place;   // a digit's placeholder
};

QString pad(qint64 value, int width)
{
    return QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

struct TImportNumberFormat::Section {
    std::vector<Token> tokens;
    bool date = false;
    bool fraction = false;   // "# ?/?": not drawn, shown as General
    bool grouping = false;   // thousands separators
    bool exponentSign = false; // "E+": a sign also for positive exponents
    int percent = 0;
    int scale = 0;           // trailing commas: thousands each
    bool ampm = false;
};

namespace {

bool isDateLetter(QChar c)
{
    const QChar l = c.toLower();
    return l == QLatin1Char('y') || l == QLatin1Char('m') || l == QLatin1Char('d') || l == QLatin1Char('h') ||
           l == QLatin1Char('s');
}

// Splits a code into sections on ';' outside quotes, escapes and brackets.
QStringList splitSections(const QString& code)
{
    QStringList out;
    QString current;
    bool quoted = false, bracket = false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (quoted) {
            quoted = c != QLatin1Char('"');
        } else if (bracket) {
            bracket = c != QLatin1Char(']');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('[')) {
            bracket = true;
        } else if (c == QLatin1Char('\\') && i + 1 < code.size()) {
            current += c;
            current += code[++i];
            continue;
        } else if (c == QLatin1Char(';')) {
            out << current;
            current.clear();
            continue;
        }
        current += c;
    }
    out << current;
    return out;
}

void parseSection(const QString& code, TImportNumberFormat::Section& s)
{
    auto literal = [&](const QString& text) {
        if (!s.tokens.empty() && s.tokens.back().kind == Token::Literal)
            s.tokens.back().text += text;
        else
            s.tokens.push_back({Token::Literal, text, {}});
    };
    bool point = false, exponent = false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        const QChar l = c.toLower();
        if (c == QLatin1Char('"')) {
            const int end = code.indexOf(QLatin1Char('"'), i + 1);
            literal(code.mid(i + 1, (end < 0 ? code.size() : end) - i - 1));
            i = end < 0 ? code.size() : end;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 < code.size())
                literal(code.mid(++i, 1));
        } else if (c == QLatin1Char('_')) {
            ++i;
            literal(QStringLiteral(" "));
        } else if (c == QLatin1Char('*')) {
            ++i; // a fill character: nothing to fill in a text
        } else if (c == QLatin1Char('[')) {
            const int end = code.indexOf(QLatin1Char(']'), i + 1);
            const QString inside = code.mid(i + 1, (end < 0 ? code.size() : end) - i - 1);
            i = end < 0 ? code.size() : end;
            if (inside.startsWith(QLatin1Char('$'))) {
                literal(inside.mid(1).section(QLatin1Char('-'), 0, 0)); // a currency symbol
            } else if (!inside.isEmpty() && isDateLetter(inside[0]) &&
                       inside.count(inside[0].toLower()) + inside.count(inside[0].toUpper()) == inside.size()) {
                s.date = true; // elapsed time: [h], [mm], [ss]
                s.tokens.push_back({Token::DatePart, QLatin1Char('[') + inside.toLower(), {}});
            } // colours and conditions draw nothing
        } else if (code.mid(i, 7).compare(QLatin1String("General"), Qt::CaseInsensitive) == 0) {
            s.tokens.push_back({Token::General, {}, {}});
            i += 6;
        } else if (code.mid(i, 5).compare(QLatin1String("AM/PM"), Qt::CaseInsensitive) == 0) {
            s.tokens.push_back({Token::DatePart, QStringLiteral("am/pm"), {}});
            s.ampm = true;
            i += 4;
        } else if (code.mid(i, 3).compare(QLatin1String("A/P"), Qt::CaseInsensitive) == 0) {
            s.tokens.push_back({Token::DatePart, QStringLiteral("a/p"), {}});
            s.ampm = true;
            i += 2;
        } else if (isDateLetter(c) && !(l == QLatin1Char('e'))) {
            int end = i;
            while (end < code.size() && code[end].toLower() == l)
                ++end;
            s.tokens.push_back({Token::DatePart, code.mid(i, end - i).toLower(), {}});
            s.date = true;
            i = end - 1;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#') || c == QLatin1Char('?')) {
            s.tokens.push_back({Token::Digit, {}, c});
        } else if (c == QLatin1Char('.')) {
            if (!point && !exponent) {
                point = true;
                s.tokens.push_back({Token::Point, {}, {}});
            } else {
                literal(QStringLiteral("."));
            }
        } else if (c == QLatin1Char(',')) {
            const bool afterDigit = !s.tokens.empty() && s.tokens.back().kind == Token::Digit;
            const bool beforeDigit = i + 1 < code.size() &&
                                     (code[i + 1] == QLatin1Char('0') || code[i + 1] == QLatin1Char('#') ||
                                      code[i + 1] == QLatin1Char('?'));
            if (afterDigit && beforeDigit && !point)
                s.grouping = true;
            else if (afterDigit || (i > 0 && code[i - 1] == QLatin1Char(',') && s.scale > 0))
                ++s.scale;
            else
                literal(QStringLiteral(","));
        } else if (c == QLatin1Char('%')) {
            ++s.percent;
            literal(QStringLiteral("%"));
        } else if (l == QLatin1Char('e') && i + 1 < code.size() &&
                   (code[i + 1] == QLatin1Char('+') || code[i + 1] == QLatin1Char('-'))) {
            exponent = true;
            s.exponentSign = code[i + 1] == QLatin1Char('+');
            s.tokens.push_back({Token::Exponent, {}, {}});
            ++i;
        } else if (c == QLatin1Char('/')) {
            literal(QStringLiteral("/"));
            s.fraction = s.fraction || !s.date;
        } else if (c == QLatin1Char('@')) {
            s.tokens.push_back({Token::TextValue, {}, {}});
        } else {
            literal(QString(c));
        }
    }
    // "m" next to hours or seconds is minutes.
    if (s.date) {
        int previous = -1;
        for (size_t k = 0; k < s.tokens.size(); ++k) {
            Token& t = s.tokens[k];
            if (t.kind != Token::DatePart)
                continue;
            if (t.text.startsWith(QLatin1Char('m')) && t.text.size() <= 2) {
                bool minutes = previous >= 0 && s.tokens[size_t(previous)].text.contains(QLatin1Char('h'));
                for (size_t n = k + 1; n < s.tokens.size() && !minutes; ++n)
                    if (s.tokens[n].kind == Token::DatePart) {
                        minutes = s.tokens[n].text.startsWith(QLatin1Char('s'));
                        break;
                    }
                if (minutes)
                    t.text = t.text == QLatin1String("m") ? QStringLiteral("n") : QStringLiteral("nn");
            }
            previous = int(k);
        }
        s.fraction = false;
    }
    if (s.fraction) {
        int digits = 0;
        for (const Token& t : s.tokens)
            digits += t.kind == Token::Digit;
        s.fraction = digits > 0;
    }
}

// Days from the workbook's epoch to a date and the seconds of its day;
// false where the spreadsheet would show no date.
bool serialToDate(double serial, bool date1904, QDate& date, qint64& seconds)
{
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0)
        return false;
    qint64 total = qint64(std::llround(serial * 86400.0));
    qint64 days = total / 86400;
    seconds = total % 86400;
    if (date1904) {
        date = QDate(1904, 1, 1).addDays(days);
    } else if (days == 60) {
        date = QDate(1900, 2, 28); // the spreadsheet's 29 February 1900, which never was
    } else {
        date = QDate(1899, 12, days < 60 ? 31 : 30).addDays(days);
    }
    return date.isValid();
}

QString formatDate(const TImportNumberFormat::Section& s, double value, bool date1904, bool& ok)
{
    QDate date;
    qint64 seconds = 0;
    ok = serialToDate(value, date1904, date, seconds);
    if (!ok)
        return {};
    const QLocale locale;
    const int hour = int(seconds / 3600), minute = int(seconds / 60 % 60), second = int(seconds % 60);
    QString out;
    for (const Token& t : s.tokens) {
        switch (t.kind) {
        case Token::Literal:
            out += t.text;
            break;
        case Token::DatePart: {
            const QString& p = t.text;
            if (p == QLatin1String("yy") || p == QLatin1String("y"))
                out += pad(date.year() % 100, 2);
            else if (p.startsWith(QLatin1Char('y')))
                out += pad(date.year(), 4);
            else if (p == QLatin1String("m"))
                out += QString::number(date.month());
            else if (p == QLatin1String("mm"))
                out += pad(date.month(), 2);
            else if (p == QLatin1String("mmm"))
                out += locale.monthName(date.month(), QLocale::ShortFormat);
            else if (p == QLatin1String("mmmmm"))
                out += locale.monthName(date.month(), QLocale::LongFormat).left(1);
            else if (p.startsWith(QLatin1String("mmmm")))
                out += locale.monthName(date.month(), QLocale::LongFormat);
            else if (p == QLatin1String("d"))
                out += QString::number(date.day());
            else if (p == QLatin1String("dd"))
                out += pad(date.day(), 2);
            else if (p == QLatin1String("ddd"))
                out += locale.dayName(date.dayOfWeek(), QLocale::ShortFormat);
            else if (p.startsWith(QLatin1String("dddd")))
                out += locale.dayName(date.dayOfWeek(), QLocale::LongFormat);
            else if (p.startsWith(QLatin1Char('h'))) {
                int h = hour;
                if (s.ampm)
                    h = h % 12 == 0 ? 12 : h % 12;
                out += p.size() > 1 ? pad(h, 2) : QString::number(h);
            } else if (p == QLatin1String("n"))
                out += QString::number(minute);
            else if (p == QLatin1String("nn"))
                out += pad(minute, 2);
            else if (p == QLatin1String("s"))
                out += QString::number(second);
            else if (p.startsWith(QLatin1Char('s')))
                out += pad(second, 2);
            else if (p == QLatin1String("am/pm"))
                out += hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            else if (p == QLatin1String("a/p"))
                out += hour < 12 ? QStringLiteral("A") : QStringLiteral("P");
            else if (p.startsWith(QLatin1String("[h")))
                out += pad(qint64(std::floor(value * 24.0 + 1e-9)), p.size() - 2);
            else if (p.startsWith(QLatin1String("[m")))
                out += pad(qint64(std::floor(value * 1440.0 + 1e-9)), p.size() - 2);
            else if (p.startsWith(QLatin1String("[s")))
                out += pad(qint64(std::llround(value * 86400.0)), p.size() - 2);
            break;
        }
        case Token::Point:
            out += locale.decimalPoint();
            break;
        default:
            break;
        }
    }
    return out;
}

// Fills digit places with the digits of `digits` from the right; the
// first place takes every digit left over.
QString fillInteger(const std::vector<const Token*>& places, const QString& digits, bool grouping)
{
    const QLocale locale;
    int placeCount = 0;
    for (const Token* t : places)
        placeCount += t->kind == Token::Digit;
    QString out;
    int d = int(digits.size()) - 1;
    int written = 0;
    int seenPlaces = 0;
    for (int k = int(places.size()) - 1; k >= 0; --k) {
        const Token& t = *places[size_t(k)];
        if (t.kind == Token::Literal) {
            out.prepend(t.text);
            continue;
        }
        ++seenPlaces;
        const bool first = seenPlaces == placeCount;
        auto put = [&](QChar ch) {
            if (grouping && written > 0 && written % 3 == 0)
                out.prepend(locale.groupSeparator());
            out.prepend(ch);
            ++written;
        };
        if (d >= 0)
            put(digits[d--]);
        else if (t.place == QLatin1Char('0'))
            put(QLatin1Char('0'));
        else if (t.place == QLatin1Char('?'))
            out.prepend(QLatin1Char(' '));
        if (first)
            while (d >= 0)
                put(digits[d--]);
    }
    return out;
}

QString formatNumber(const TImportNumberFormat::Section& s, double value, bool negativeSign)
{
    const QLocale locale;
    for (int i = 0; i < s.percent; ++i)
        value *= 100.0;
    for (int i = 0; i < s.scale; ++i)
        value /= 1000.0;

    // The places before the point (with the literals among them), after
    // it, and of the exponent.
    std::vector<const Token*> integer, fraction, exponent;
    std::vector<const Token*>* part = &integer;
    bool hasPoint = false, hasExponent = false, hasDigits = false;
    QString prefix, suffix; // literals before the first place and after the last
    size_t firstPlace = s.tokens.size(), lastPlace = 0;
    for (size_t k = 0; k < s.tokens.size(); ++k)
        if (s.tokens[k].kind == Token::Digit || s.tokens[k].kind == Token::Point || s.tokens[k].kind == Token::Exponent) {
            firstPlace = std::min(firstPlace, k);
            lastPlace = k;
        }
    for (size_t k = 0; k < s.tokens.size(); ++k) {
        const Token& t = s.tokens[k];
        if (t.kind == Token::General || t.kind == Token::TextValue) {
            (k < firstPlace ? prefix : suffix) += TImportNumberFormat::General(value);
            continue;
        }
        if (t.kind == Token::Literal && (k < firstPlace || k > lastPlace)) {
            (k < firstPlace ? prefix : suffix) += t.text;
            continue;
        }
        if (t.kind == Token::Point) {
            hasPoint = true;
            part = &fraction;
            continue;
        }
        if (t.kind == Token::Exponent) {
            hasExponent = true;
            part = &exponent;
            continue;
        }
        hasDigits = hasDigits || t.kind == Token::Digit;
        part->push_back(&t);
    }
    if (!hasDigits)
        return (negativeSign && value < 0 ? QStringLiteral("-") : QString()) + prefix + suffix;

    int decimals = 0;
    for (const Token* t : fraction)
        decimals += t->kind == Token::Digit;
    double magnitude = std::fabs(value);
    int exponentValue = 0;
    if (hasExponent && magnitude != 0.0) {
        int integerPlaces = 0;
        for (const Token* t : integer)
            integerPlaces += t->kind == Token::Digit;
        integerPlaces = std::max(1, integerPlaces);
        exponentValue = int(std::floor(std::log10(magnitude)));
        // With "##0.0E+0" the exponent is a multiple of the places.
        if (integerPlaces > 1)
            exponentValue = int(std::floor(double(exponentValue) / integerPlaces)) * integerPlaces;
        magnitude /= std::pow(10.0, exponentValue);
    }
    if (!std::isfinite(magnitude))
        return TImportNumberFormat::General(value);
    // Decimal digits of the rounded magnitude, without a float's noise.
    const QString fixed = QString::number(magnitude, 'f', decimals);
    QString integerDigits = fixed.section(QLatin1Char('.'), 0, 0);
    QString fractionDigits = decimals > 0 ? fixed.section(QLatin1Char('.'), 1, 1) : QString();
    if (integerDigits == QLatin1String("0"))
        integerDigits.clear(); // "#.00" shows .50; "0.00" puts its zero back
    const bool zero = integerDigits.isEmpty() && fractionDigits.count(QLatin1Char('0')) == fractionDigits.size();

    QString out = fillInteger(integer, integerDigits, s.grouping);
    if (hasPoint) {
        QString fractionText;
        int digit = 0;
        for (const Token* t : fraction) {
            if (t->kind == Token::Literal) {
                fractionText += t->text;
                continue;
            }
            fractionText += digit < fractionDigits.size() ? fractionDigits[digit] : QLatin1Char('0');
            ++digit;
        }
        // Trailing '#' places drop their zeros, '?' places become blanks.
        int index = int(fraction.size()) - 1;
        int end = int(fractionText.size());
        while (index >= 0 && fraction[size_t(index)]->kind == Token::Digit &&
               fraction[size_t(index)]->place != QLatin1Char('0') && end > 0 &&
               fractionText[end - 1] == QLatin1Char('0')) {
            if (fraction[size_t(index)]->place == QLatin1Char('?'))
                fractionText[end - 1] = QLatin1Char(' ');
            else
                fractionText.chop(1);
            --end;
            --index;
        }
        out += locale.decimalPoint() + fractionText;
    }
    if (hasExponent) {
        QString exponentDigits = QString::number(std::abs(exponentValue));
        out += QLatin1Char('E');
        out += exponentValue < 0 ? QStringLiteral("-") : (s.exponentSign ? QStringLiteral("+") : QString());
        out += fillInteger(exponent, exponentDigits, false);
    }
    const bool minus = negativeSign && value < 0 && !zero;
    return (minus ? QStringLiteral("-") : QString()) + prefix + out + suffix;
}

} // namespace

QString TImportNumberFormat::BuiltInCode(int id)
{
    switch (id) {
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 11: return QStringLiteral("0.00E+00");
    case 12: return QStringLiteral("# ?/?");
    case 13: return QStringLiteral("# ?\?/?\?");
    case 14: return QStringLiteral("m/d/yyyy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("m/d/yyyy h:mm");
    case 37: return QStringLiteral("#,##0 ;(#,##0)");
    case 38: return QStringLiteral("#,##0 ;[Red](#,##0)");
    case 39: return QStringLiteral("#,##0.00;(#,##0.00)");
    case 40: return QStringLiteral("#,##0.00;[Red](#,##0.00)");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 48: return QStringLiteral("##0.0E+0");
    case 49: return QStringLiteral("@");
    default: return {};
    }
}

TImportNumberFormat::TImportNumberFormat(const QString& code) : code_(code)
{
    if (code.isEmpty() || code.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return;
    for (const QString& text : splitSections(code).mid(0, 4)) {
        auto section = std::make_unique<Section>();
        parseSection(text, *section);
        sections_.push_back(std::move(section));
    }
}

TImportNumberFormat::~TImportNumberFormat() = default;
TImportNumberFormat::TImportNumberFormat(TImportNumberFormat&&) noexcept = default;
TImportNumberFormat& TImportNumberFormat::operator=(TImportNumberFormat&&) noexcept = default;

bool TImportNumberFormat::IsDate() const
{
    return !sections_.empty() && sections_.front()->date;
}

QString TImportNumberFormat::General(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15)
        return locale.toString(qlonglong(value));
    return locale.toString(value, 'g', 15);
}

QString TImportNumberFormat::Format(double value, bool date1904) const
{
    if (sections_.empty() || !std::isfinite(value))
        return General(value);
    // One section serves every number; two split off the negative ones,
    // shown without their sign; a third takes zero.
    const Section* section = sections_[0].get();
    bool sign = true;
    if (value < 0 && sections_.size() >= 2) {
        section = sections_[1].get();
        sign = false;
        value = -value;
    } else if (value == 0 && sections_.size() >= 3) {
        section = sections_[2].get();
    }
    if (section->fraction)
        return General(sign ? value : -value);
    if (section->date) {
        bool ok = false;
        const QString text = formatDate(*section, value, date1904, ok);
        return ok ? text : General(value);
    }
    return formatNumber(*section, value, sign);
}
