#pragma once

#include <QString>

#include <exception>
#include <optional>

class zrConflict;

// A change the server refused because what it was made to changed since
// this editor read it: another user saved or deleted the product, removed
// a vehicle from it or applied other solutions. The server names the case
// by a code (the zrConflict fault of docs/protocol.md) and the records as
// the user knows them; what the user is told, and advised to do, is here.
struct TConflict {
    enum class Kind { ProductChanged, ProductDeleted, VehicleRemoved, SolutionsChanged, Other };

    Kind Reason = Kind::Other;
    int ProductId = 0;
    QString PartNumber;
    int VehicleId = 0;
    // Year, make, model and trim.
    QString Vehicle;

    static TConflict Of(const zrConflict& fault);
    // The conflict the error is; none for any other error.
    static std::optional<TConflict> Of(const std::exception& error);
};

// What the user is told of a refused change, in whole sentences that name
// only commands there are where the message is shown.
namespace conflict_text {

// A save refused because another user saved the product first. The edits
// stay; Cancel Changes shows what is stored. `productBarShown`: the user is
// on the page whose bar has the command; elsewhere it is named by its menu.
QString ProductChanged(const QString& partNumber, bool productBarShown);
// The product was deleted since it was listed: it has left the list.
// `whileSaving`: the user's changes to it could not be saved.
QString ProductDeleted(const QString& partNumber, bool whileSaving);
// Apply Solutions refused: the vehicle was removed from the product and has
// left the list. `marksKept`: the marks stay for the vehicles still selected.
QString VehicleRemoved(const QString& vehicle, const QString& partNumber, bool marksKept);
// Apply Solutions refused: the vehicle's solutions were changed meanwhile;
// the marks stay, and Cancel Changes shows the stored ones.
QString SolutionsChanged(const QString& vehicle, const QString& partNumber);

// The closing advice of a save whose detail rows were refused: rows that
// came back as another user stored them (`reloaded`), refused rows still
// pending (`pending`), and other parts of the product not sent (`rest`).
QString DetailsRefusedAdvice(bool reloaded, bool pending, bool rest);

} // namespace conflict_text
