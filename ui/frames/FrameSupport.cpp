#include "FrameSupport.h"

#include "appdata/ApplicationData.h"
#include "datatables/DataAbstractData.h"
#include "util/SystemFuncs.h"

#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>

#include <stdexcept>

datatables::TDataAbstractData& FramesData()
{
    TApplicationData* application = ApplicationData();
    auto* data = application ? application->GetDataAbstractDataAs<datatables::TDataAbstractData>() : nullptr;
    if (!data)
        throw std::logic_error("The data tables of the product details are not available");
    return *data;
}

namespace {

QString userFolder(QStandardPaths::StandardLocation location)
{
    QString folder = QStandardPaths::writableLocation(location);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QString UserPicturesFolder()
{
    return userFolder(QStandardPaths::PicturesLocation);
}

QString UserDocumentsFolder()
{
    return userFolder(QStandardPaths::DocumentsLocation);
}

namespace {

QWidget* PopupParent(QWidget* parent)
{
    if (parent)
        return parent->window();
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

ProductPicker& productPicker()
{
    static ProductPicker picker;
    return picker;
}

VehiclePicker& vehiclePicker()
{
    static VehiclePicker picker;
    return picker;
}

} // namespace

void TFramePrompts::ShowMessage(TMessageKind kind, const QString& text)
{
    TMessageBoxes(PopupParent(parent_)).ShowMessage(kind, text);
}

bool TFramePrompts::Confirm(const QString& text)
{
    const TWaitSuspension noWaitCursor;
    QMessageBox box(QMessageBox::Question, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Yes | QMessageBox::No, PopupParent(parent_));
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QString TFramePrompts::OpenPicture(const QString& folder)
{
    const TWaitSuspension noWaitCursor;
    QFileDialog dialog(PopupParent(parent_), QStringLiteral("Open"), folder);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    dialog.setNameFilters({QStringLiteral("All pictures (*.jpg *.jpeg *.png *.bmp *.gif)"),
                           QStringLiteral("JPEG Image File (*.jpg *.jpeg)"),
                           QStringLiteral("Portable Network Graphics (*.png)"), QStringLiteral("All files (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool TFramePrompts::OpenDocument(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SetProductPicker(ProductPicker picker)
{
    productPicker() = std::move(picker);
}

const ProductPicker& GetProductPicker()
{
    return productPicker();
}

void SetVehiclePicker(VehiclePicker picker)
{
    vehiclePicker() = std::move(picker);
}

const VehiclePicker& GetVehiclePicker()
{
    return vehiclePicker();
}

namespace productfiles {

bool HasExtension(const QString& path, const QStringList& extensions)
{
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    const int dot = int(path.lastIndexOf(QLatin1Char('.')));
    if (dot <= slash + 1)
        return false;
    return extensions.contains(path.mid(dot + 1), Qt::CaseInsensitive);
}

QString SafeFileName(const QString& name, const QStringList& extensions)
{
    // Either separator ends a folder, whichever system wrote the name.
    QString base = name;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1).trimmed();
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return {};
    for (const QChar c : base)
        if (c.unicode() < 32 || c == QLatin1Char(':'))
            return {};
    return HasExtension(base, extensions) ? base : QString();
}

} // namespace productfiles

QString DesktopOpenFailureText(const QUrl& url)
{
    if (url.isLocalFile()) {
        const QFileInfo file(url.toLocalFile());
        if (!file.exists())
            return QStringLiteral("The file \"%1\" could not be opened: it does not exist.").arg(file.fileName());
        const QString kind = file.suffix().isEmpty() ? QStringLiteral("such") : file.suffix().toUpper();
        return QStringLiteral("The file \"%1\" could not be opened: no program on this computer is set up to "
                              "open %2 files.")
            .arg(file.fileName(), kind);
    }
    if (url.scheme() == QLatin1String("mailto"))
        return QStringLiteral("The mail to %1 could not be started: no mail program is set up on this computer.")
            .arg(url.path());
    return QStringLiteral("The page %1 could not be opened: no web browser is set up on this computer.")
        .arg(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment));
}
