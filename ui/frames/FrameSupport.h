#pragma once

#include "util/WireText.h"
#include "controls/MessageBoxes.h"
#include "util/SystemFuncs.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QUrl;
class QWidget;
class zrProduct5Array;
class zrVehicleBrowseArray;

namespace datatables {
class TDataAbstractData;
}

// What the detail frames share: the data-table module they work on, the
// wait cursor, text conversion, the questions and dialogs they show and the
// pickers they open.

// The data-table module of the running program. Raises std::logic_error
// when there is none (no application data module, or one made without the
// tables), so that a frame never works on nothing.
datatables::TDataAbstractData& FramesData();

// Where the file dialogs start before the user picked anything: the user's
// own pictures and documents folders (the home folder when there is none),
// each with a trailing "/".
QString UserPicturesFolder();
QString UserDocumentsFolder();

// What the frames ask the user or hand to the desktop, behind an interface
// so that a test can answer.
class IFramePrompts : public IMessageBoxes {
public:
    // A confirmation with Yes and No; true for Yes.
    virtual bool Confirm(const QString& text) = 0;
    // The picture-open dialog ("Open", default extension ".jpg", path and
    // file must exist), opened in `folder` with no file name preset. The
    // chosen file's full path; empty when cancelled.
    virtual QString OpenPicture(const QString& folder) = 0;
    // Opens the file with the desktop's program for its type; false when
    // no program took it.
    virtual bool OpenDocument(const QString& path) = 0;
};

// The real boxes and dialogs, over `parent`'s window.
class TFramePrompts : public IFramePrompts {
public:
    explicit TFramePrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void ShowMessage(TMessageKind kind, const QString& text) override;
    bool Confirm(const QString& text) override;
    QString OpenPicture(const QString& folder) override;
    bool OpenDocument(const QString& path) override;

private:
    QWidget* parent_;
};

// ---- pickers. The frames open the product and the vehicle browser
// themselves; a picker set here is opened in their place (tests answer
// with one).

// Shows the product browser modally; the products picked on OK, null when
// it was cancelled.
using ProductPicker = std::function<std::unique_ptr<zrProduct5Array>(QWidget* owner)>;
void SetProductPicker(ProductPicker picker);
const ProductPicker& GetProductPicker();

// The vehicles picked in the vehicle browser, with the name of their make
// as the browser's make list gives it.
struct TPickedVehicles {
    QString Make;
    std::unique_ptr<zrVehicleBrowseArray> Vehicles;
};
// Shows the vehicle browser modally (no make preset); nothing when cancelled.
using VehiclePicker = std::function<std::optional<TPickedVehicles>(QWidget* owner)>;
void SetVehiclePicker(VehiclePicker picker);
const VehiclePicker& GetVehiclePicker();

// The picture and instructions files of a product, as the server names
// them, and the files the desktop may be handed.
namespace productfiles {

inline const QStringList PictureExtensions{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                           QStringLiteral("gif"), QStringLiteral("bmp")};
inline const QStringList InstructionsExtensions{QStringLiteral("pdf")};

// A file name that came from the server, reduced to a plain base name with
// one of the extensions (letter case ignored); empty when nothing safe is
// left. Only such a name is joined to a folder, read, uploaded or opened.
QString SafeFileName(const QString& name, const QStringList& extensions);
// Whether the file's extension is one of them (letter case ignored).
bool HasExtension(const QString& path, const QStringList& extensions);

} // namespace productfiles

// Why the desktop could not open a file, web page or mail link, for the
// user: a missing file, or no program set up for that kind.
QString DesktopOpenFailureText(const QUrl& url);
