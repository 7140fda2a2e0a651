/*
 * Turns a zrConflict fault into a TConflict and words the messages about refused changes. The Of
 * overload for exceptions tests for the fault and hands it to the other, which maps its code and
 * converts its strings from the wire. The functions in conflict_text take plain strings and flags
 * instead of a TConflict, so choosing the one that fits Reason is left to the caller.
 */
#include "Conflicts.h"

#include "util/WireText.h"

#include <QStringList>

#include "zrCommon_Intf.h"


TConflict TConflict::Of(const zrConflict& fault)
{
    // The server's codes (docs/protocol.md); one this editor does not know
    // is told by the server's own words.
    static const struct {
        const char* code;
        Kind kind;
    } codes[] = {{"ProductChanged", Kind::ProductChanged},
                 {"ProductDeleted", Kind::ProductDeleted},
                 {"VehicleRemoved", Kind::VehicleRemoved},
                 {"SolutionsChanged", Kind::SolutionsChanged}};
    TConflict conflict;
    // A code missing from the table matches nothing here, and Reason keeps its default,
    // Kind::Other.
    for (const auto& code : codes)
        if (fault.Reason() == code.code)
            conflict.Reason = code.kind;
    conflict.ProductId = fault.ProductId();
    conflict.PartNumber = fromWire(fault.PartNumber());
    conflict.VehicleId = fault.VehicleId();
    conflict.Vehicle = fromWire(fault.Vehicle());
    return conflict;
}

std::optional<TConflict> TConflict::Of(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for another kind of exception, where the
    // reference form would throw.
    if (const auto* fault = dynamic_cast<const zrConflict*>(&error))
        return Of(*fault);
    return std::nullopt;
}

namespace conflict_text {

QString ProductChanged(const QString& partNumber, bool productBarShown)
{
    // The command is on the bar of the Product Details page, and in the
    // Tools menu wherever the user is.
    const QString cancel = productBarShown ? QStringLiteral("Cancel Changes")
                                           : QStringLiteral("Cancel Changes under Tools > Product Details");
    // Both values go into one arg call, which fills the places in a single pass: a part number
    // that itself contains "%2" stays as it is. Chained calls would replace it.
    return QStringLiteral("Another user has saved the product %1 since you loaded it, so your changes have not been "
                          "saved. They are still shown; %2 shows what is stored now in their place.")
        .arg(partNumber, cancel);
}

QString ProductDeleted(const QString& partNumber, bool whileSaving)
{
    if (whileSaving)
        return QStringLiteral("The product %1 has been deleted since you loaded it, so your changes to it could not "
                              "be saved. It has been taken out of the list; to keep it, add it again with New Product.")
            .arg(partNumber);
    return QStringLiteral("The product %1 has been deleted since it was listed. It has been taken out of the list.")
        .arg(partNumber);
}

QString VehicleRemoved(const QString& vehicle, const QString& partNumber, bool marksKept)
{
    QString text = QStringLiteral("Another user has removed the vehicle %1 from the product %2 since you loaded it, "
                                  "so the Integration Solutions were not applied. The vehicle has been taken out of "
                                  "the list; to give it solutions, add it again with Add Vehicle(s).")
                       .arg(vehicle, partNumber);
    // The sentence starts with a space because it is appended to a finished one.
    if (marksKept)
        text += QStringLiteral(" Your marks are kept: Apply Solutions applies them to the vehicles still selected.");
    return text;
}

QString SolutionsChanged(const QString& vehicle, const QString& partNumber)
{
    // The product is %1 here and the vehicle %2, so the arguments go in the opposite order to the
    // parameters.
    return QStringLiteral("Another user has changed the Integration Solutions of the product %1 for the vehicle %2 "
                          "since you loaded them, so yours were not applied. Your marks are kept: Cancel Changes "
                          "shows the stored solutions in their place, and Apply Solutions stores your marks over "
                          "them.")
        .arg(partNumber, vehicle);
}

// With all three flags set the result is two sentences: the reloaded rows, then the other refused
// changes. `rest` adds its own only without `pending`, whose sentence already asks for another
// save. With no flag set the result is empty.
QString DetailsRefusedAdvice(bool reloaded, bool pending, bool rest)
{
    QStringList advice;
    if (reloaded)
        advice << QStringLiteral("The rows another user changed meanwhile show their stored values again; make your "
                                 "changes to them anew.");
    if (pending)
        advice << (reloaded ? QStringLiteral("The other refused changes are still pending; save again to send them.")
                            : QStringLiteral("The refused changes are still pending; correct them and save again."));
    else if (rest)
        advice << QStringLiteral("Save again to send the rest.");
    return advice.join(QLatin1Char(' '));
}

} // namespace conflict_text
