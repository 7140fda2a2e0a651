#pragma once

#include <QString>

#include <array>
#include <memory>
#include <optional>

class IMessageBoxes;
class TApplicationData;
class zrProductManufacturer;

// The edit boxes of the manufacturer dialog, in the order of their fields.
enum class TManufacturerBox { Manufacturer, Address1, Address2, City, State, PostalCode, Country, Phone, Fax, Email, Website };
inline constexpr int ManufacturerBoxCount = 11;

// The texts of the dialog's boxes, as the user sees them.
struct TManufacturerFields {
    std::array<QString, ManufacturerBoxCount> Text;

    QString& operator[](TManufacturerBox box) { return Text[size_t(box)]; }
    const QString& operator[](TManufacturerBox box) const { return Text[size_t(box)]; }
    bool operator==(const TManufacturerFields&) const = default;
};

// Where the session manufacturer comes from and goes to.
class IManufacturerStore {
public:
    virtual ~IManufacturerStore() = default;
    // The cached session manufacturer (fetched on first use).
    virtual const zrProductManufacturer& GetManufacturer() = 0;
    // Sends the record; the cache then takes a copy. Raises remote errors.
    virtual void SetManufacturer(const zrProductManufacturer& manufacturer) = 0;
    // The cached manufacturer as stored now (another editor may have
    // changed it); the cache takes it. Raises remote errors.
    virtual const zrProductManufacturer& RefreshManufacturer() = 0;
};

// The store of the running program: the application data module.
class TApplicationManufacturerStore : public IManufacturerStore {
public:
    explicit TApplicationManufacturerStore(TApplicationData& data) : data_(data) {}
    const zrProductManufacturer& GetManufacturer() override;
    void SetManufacturer(const zrProductManufacturer& manufacturer) override;
    const zrProductManufacturer& RefreshManufacturer() override;

private:
    TApplicationData& data_;
};

// What the manufacturer dialog decides, without a display: a copy of the
// session manufacturer, whether the boxes differ from it, tidying and
// checking the entries, and saving them. Fields other than the eleven
// shown (the identifier among them) pass through unchanged.
class TManufacturerLogic {
public:
    // Takes the copy at once, of the details as stored now when the server
    // answers; raises what fetching the manufacturer raises.
    TManufacturerLogic(IManufacturerStore& store, IMessageBoxes& messages);
    ~TManufacturerLogic();

    const zrProductManufacturer& EditedManufacturer() const { return *edited_; }

    // The copy's values as the boxes show them: the phone and fax numbers
    // formatted, everything else as stored.
    TManufacturerFields LoadFields() const;
    // True when any box differs, letter case counting, from the copy.
    bool IsModified(const TManufacturerFields& fields) const;
    // Trims every box; the phone and fax numbers are formatted.
    static void TidyFields(TManufacturerFields& fields);
    // The first required box that is empty, after telling the user
    // "Please specify a valid %s."; nothing when all are filled.
    std::optional<TManufacturerBox> ValidateFields(const TManufacturerFields& fields) const;
    // Writes the boxes into the copy, trimmed (phone and fax formatted).
    void StoreFields(const TManufacturerFields& fields);
    // Tidies the boxes in place, checks them and saves them on the server;
    // then the copy is the session manufacturer again and `fields` show it.
    // Only the boxes changed since the copy was taken are saved: the other
    // fields keep what is stored by then, which another editor may have
    // changed meanwhile. False with `focus` naming the box to fix when a
    // required entry is missing. Remote errors pass to the caller, and the
    // copy is left as it was, so that the dialog still counts as modified.
    bool ApplyChanges(TManufacturerFields& fields, std::optional<TManufacturerBox>& focus);

    // The name a missing entry is reported with; empty for optional boxes.
    static QString RequiredName(TManufacturerBox box);
    // Any box's name in messages.
    static QString BoxName(TManufacturerBox box);
    // The order in which required boxes are checked.
    static const std::array<TManufacturerBox, 9>& RequiredOrder();

private:
    QString FieldText(TManufacturerBox box) const;

    IManufacturerStore& store_;
    IMessageBoxes& messages_;
    std::unique_ptr<zrProductManufacturer> edited_;
};
