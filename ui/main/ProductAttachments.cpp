// The picture and instructions rows of the product editor: picking,
// checking and preparing the files, the local copies of the stored ones,
// fetching them and handing them to the desktop.
#include "ProductAttachments.h"

#include "MainFormPrompts.h"
#include "ProductModel.h"

#include "appdata/ApplicationData.h"
#include "frames/FrameSupport.h"

#include "controls/PictureFiles.h"
#include "session/TzrSessionManager.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/StringFuncs.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/BinaryStream.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace {

// The local copy is taken as the server's file from then on (it is shown
// without asking the server again): it is written aside and renamed, so a
// full disk or a crash leaves no part of a file. The older copy goes
// first, whatever happens: it is no longer the server's.
bool writeFile(const QString& path, const remoting::BinaryStream& stream)
{
    QFile::remove(path);
    QSaveFile file(path);
    // Unbuffered: a write that fails only at the closing flush would still
    // be committed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const qint64 size = qint64(stream.size());
    if (file.write(reinterpret_cast<const char*>(stream.data()), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::unique_ptr<remoting::BinaryStream> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    return std::make_unique<remoting::BinaryStream>(bytes.constData(), size_t(bytes.size()));
}

constexpr int MaxPictureSide = 640;
// The largest picture decoded: 40 megapixels, in at most 256 MB.
constexpr qint64 MaxPicturePixels = 40'000'000;
constexpr int MaxPictureMegabytes = 256;

const QString UnsafeFileNameText =
    QStringLiteral("The file \"%1\" is not opened: only pictures and PDF documents with a plain file name are.");
const QString ImageTooLargeText = QStringLiteral("Images must be less than %1 in size.");
const QString DocumentTooLargeText = QStringLiteral("Documents must be less than %1 in size.");

} // namespace

TProductAttachments::TProductAttachments(TProductModel* model, IMainFormPrompts* prompts)
    : model_(model), prompts_(prompts)
{
}

TProductAttachments::~TProductAttachments() = default;

void TProductAttachments::ShowRows(const zrProduct13& product)
{
    const bool image = !product.Image().empty();
    const bool instructions = !product.Instructions().empty();
    for (int button : {0, 2}) {
        model_->SetButtonEnabled(ProductRow::Image, button, image);
        model_->SetButtonEnabled(ProductRow::Instructions, button, instructions);
    }
}

void TProductAttachments::SendStoredAgain(const zrProduct13& product)
{
    // A product under a new part number sends its picture and PDF again:
    // the stored file of the name the server gave, and nothing else. The
    // local copy is fetched afresh: one left from an earlier look may be
    // older than the stored file and would replace it. Without the server
    // nothing is sent, and the server keeps what it has.
    const auto attach = [this](std::unique_ptr<remoting::BinaryStream>& stream, const std::string& wireName,
                               const QString& folder, zrDocumentType type, const QStringList& extensions) {
        if (stream)
            return;
        const QString name = productfiles::SafeFileName(fromWire(wireName), extensions);
        if (name.isEmpty())
            return;
        bool fetched = false;
        try {
            fetched = data_->DownloadDocument(type, name, folder);
        } catch (const std::exception&) {
            fetched = false;
        }
        if (fetched)
            stream = readFile(folder + name);
    };
    attach(imageStream_, product.Image(), GetImageFolder(), dtProductImage, productfiles::PictureExtensions);
    attach(instructionsStream_, product.Instructions(), GetDocumentFolder(), dtProductDocument,
           productfiles::InstructionsExtensions);
}

void TProductAttachments::RecordStored(zrProduct13& record)
{
    const QString id = QString::number(record.ProductID());
    if (imageStream_) {
        if (!imageStream_->empty()) {
            const QString name = id + QStringLiteral(".jpg");
            record.setImage(toWire(name));
            writeFile(GetImageFolder() + name, *imageStream_);
        } else {
            record.setImage(std::string());
        }
        imageStream_.reset();
        imageFileName_.clear();
    }
    if (instructionsStream_) {
        if (!instructionsStream_->empty()) {
            const QString name = id + QStringLiteral(".pdf");
            record.setInstructions(toWire(name));
            writeFile(GetDocumentFolder() + name, *instructionsStream_);
        } else {
            record.setInstructions(std::string());
        }
        instructionsStream_.reset();
        instructionsFileName_.clear();
    }
}

void TProductAttachments::DropPending()
{
    imageStream_.reset();
    instructionsStream_.reset();
}

void TProductAttachments::Forget()
{
    DropPending();
    imageFileName_.clear();
    instructionsFileName_.clear();
}

QString TProductAttachments::GetImageFolder() const
{
    const QString folder = data_->GetCommonFolder() + QStringLiteral("Images/");
    QDir().mkpath(folder);
    return folder;
}

QString TProductAttachments::GetDocumentFolder() const
{
    const QString folder = data_->GetCommonFolder() + QStringLiteral("Documents/");
    QDir().mkpath(folder);
    return folder;
}

qint64 TProductAttachments::ImageSizeLimit() const
{
    return data_->GetSessionManager().LoginResult().CompanyId() == 1 ? 2097152 : 1048576;
}

qint64 TProductAttachments::DocumentSizeLimit() const
{
    return data_->GetSessionManager().LoginResult().CompanyId() == 1 ? 5242880 : 2621440;
}

void TProductAttachments::ImageRowEditPropertiesButtonClick(int button)
{
    const QString text = model_->Text(ProductRow::Image);
    if (button == 0 && !text.isEmpty()) {
        // The picked file while one is pending, else the product's own copy.
        if (imageStream_ && !imageFileName_.isEmpty()) {
            OpenImage(imageFileName_);
        } else if (const QString name = productfiles::SafeFileName(text, productfiles::PictureExtensions);
                   !name.isEmpty()) {
            OpenImage(GetImageFolder() + name);
        } else {
            prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(text));
        }
        return;
    }
    if (button == 2) {
        imageFileName_.clear();
        model_->SetValue(ProductRow::Image, QString());
        ImageRowEditPropertiesValidate();
        return;
    }
    const QString path = BrowseImage();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Read first: a picture that cannot be read leaves the row, the pending
    // upload and the stored picture as they were.
    PrepareImage(path);
    imageFileName_ = path;
    model_->SetValue(ProductRow::Image, QFileInfo(path).fileName());
    model_->SetButtonEnabled(ProductRow::Image, 0, true);
    model_->SetButtonEnabled(ProductRow::Image, 2, true);
}

void TProductAttachments::InstructionsRowEditPropertiesButtonClick(int button)
{
    const QString text = model_->Text(ProductRow::Instructions);
    if (button == 0 && !text.isEmpty()) {
        if (instructionsStream_ && !instructionsFileName_.isEmpty()) {
            OpenInstructions(instructionsFileName_);
        } else if (const QString name = productfiles::SafeFileName(text, productfiles::InstructionsExtensions);
                   !name.isEmpty()) {
            OpenInstructions(GetDocumentFolder() + name);
        } else {
            prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(text));
        }
        return;
    }
    if (button == 2) {
        instructionsFileName_.clear();
        model_->SetValue(ProductRow::Instructions, QString());
        InstructionsRowEditPropertiesValidate();
        return;
    }
    const QString path = BrowseInstructions();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Read first: an empty or unreadable file would otherwise go out as no
    // document at all, and the save would remove the stored one.
    PrepareInstructions(path);
    instructionsFileName_ = path;
    model_->SetValue(ProductRow::Instructions, QFileInfo(path).fileName());
    model_->SetButtonEnabled(ProductRow::Instructions, 0, true);
    model_->SetButtonEnabled(ProductRow::Instructions, 2, true);
}

void TProductAttachments::ImageRowEditPropertiesValidate()
{
    model_->SetValue(ProductRow::Image, QFileInfo(imageFileName_).fileName());
    const bool picked = !imageFileName_.isEmpty();
    model_->SetButtonEnabled(ProductRow::Image, 0, picked);
    model_->SetButtonEnabled(ProductRow::Image, 2, picked);
    PrepareImage(imageFileName_);
}

void TProductAttachments::InstructionsRowEditPropertiesValidate()
{
    model_->SetValue(ProductRow::Instructions, QFileInfo(instructionsFileName_).fileName());
    const bool picked = !instructionsFileName_.isEmpty();
    model_->SetButtonEnabled(ProductRow::Instructions, 0, picked);
    model_->SetButtonEnabled(ProductRow::Instructions, 2, picked);
    PrepareInstructions(instructionsFileName_);
}

void TProductAttachments::OpenImage(const QString& fileName)
{
    // The desktop is handed pictures only, whatever program a name would start.
    if (!productfiles::HasExtension(fileName, productfiles::PictureExtensions)) {
        prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(QFileInfo(fileName).fileName()));
        return;
    }
    if (!QFileInfo(fileName).isFile() &&
        !data_->DownloadDocument(dtProductImage, QFileInfo(fileName).fileName(), GetImageFolder()))
        return;
    emit DesktopOpenWanted(QUrl::fromLocalFile(fileName));
}

void TProductAttachments::OpenInstructions(const QString& fileName)
{
    if (!productfiles::HasExtension(fileName, productfiles::InstructionsExtensions)) {
        prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(QFileInfo(fileName).fileName()));
        return;
    }
    if (!QFileInfo(fileName).isFile() &&
        !data_->DownloadDocument(dtProductDocument, QFileInfo(fileName).fileName(), GetDocumentFolder()))
        return;
    emit DesktopOpenWanted(QUrl::fromLocalFile(fileName));
}

namespace {

// The picked file when it is within the limit; the error box otherwise.
QString checkedPick(IMainFormPrompts& prompts, TqlbSettings& store, const char* setting, const QString& path,
                    qint64 limit, const QString& message)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const qint64 size = info.isFile() ? info.size() : 0;
    if (size > limit) {
        prompts.ShowMessage(TMessageKind::Error,
                            message.arg(QString::fromStdString(FormatByteSize(limit))));
        return {};
    }
    store.WriteString(QString::fromLatin1(setting), info.absolutePath() + QLatin1Char('/'));
    return path;
}

} // namespace

QString TProductAttachments::BrowseImage()
{
    TqlbSettings& store = data_->GetSettings();
    const QString folder = store.ReadString(QString::fromLatin1(settings::ImageDirectory), UserPicturesFolder());
    const QString path = prompts_->GetOpenFileName(
        QStringLiteral("Open"), QStringLiteral("All pictures (*.jpg *.jpeg *.png *.bmp *.gif);;All files (*)"), folder);
    return checkedPick(*prompts_, store, settings::ImageDirectory, path, ImageSizeLimit(),
                       ImageTooLargeText);
}

QString TProductAttachments::BrowseInstructions()
{
    TqlbSettings& store = data_->GetSettings();
    const QString folder = store.ReadString(QString::fromLatin1(settings::DocumentDirectory), UserDocumentsFolder());
    const QString path =
        prompts_->GetOpenFileName(QStringLiteral("Open"), QStringLiteral("Adobe PDF Files (*.pdf)"), folder);
    return checkedPick(*prompts_, store, settings::DocumentDirectory, path, DocumentSizeLimit(),
                       DocumentTooLargeText);
}

void TProductAttachments::PrepareImage(const QString& fileName)
{
    // An empty name clears the picture with the next save; a picture that
    // cannot be read raises before anything pending changes.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        if (!imageStream_)
            imageStream_ = std::make_unique<remoting::BinaryStream>();
        imageStream_->setBytes({});
        return;
    }
    const auto unreadable = [&fileName](const QString& why) {
        return std::runtime_error(
            QStringLiteral("The picture %1 cannot be read: %2").arg(QFileInfo(fileName).fileName(), why).toStdString());
    };
    QImageReader reader(fileName);
    // A small file may unpack to a huge picture: such a one is refused, not decoded.
    reader.setAllocationLimit(MaxPictureMegabytes);
    // The JPEG written carries no orientation: a photo taken upright, stored
    // sideways with a note to turn it, is turned here.
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    if (announced.isValid() && qint64(announced.width()) * announced.height() > MaxPicturePixels)
        throw unreadable(QStringLiteral("at %1 x %2 pixels it is too large.")
                             .arg(announced.width())
                             .arg(announced.height()));
    QImage source = reader.read();
    if (source.isNull())
        throw unreadable(reader.errorString());
    if (IsJpegFileCutShort(fileName))
        throw unreadable(QStringLiteral("the file is cut short."));
    QImage target = source;
    if (source.width() > MaxPictureSide || source.height() > MaxPictureSide) {
        QSize size;
        if (source.width() < source.height())
            size = QSize(qRound(double(source.width()) * MaxPictureSide / source.height()), MaxPictureSide);
        else
            size = QSize(MaxPictureSide, qRound(double(source.height()) * MaxPictureSide / source.width()));
        target = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // JPEG has no transparency: see-through parts go on white, as the
    // picture looks on a page, not on the black that dropping them leaves.
    QImage opaque(target.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, target);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // No JPEG written (no encoder at hand): nothing may become pending, or
    // the save would remove the stored picture.
    if (!opaque.save(&buffer, "JPEG", 100) || bytes.isEmpty())
        throw unreadable(QStringLiteral("it could not be converted to JPEG."));
    if (!imageStream_)
        imageStream_ = std::make_unique<remoting::BinaryStream>();
    imageStream_->setBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TProductAttachments::PrepareInstructions(const QString& fileName)
{
    // An empty name clears the document with the next save; a file that is
    // no document raises before anything pending changes.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        if (!instructionsStream_)
            instructionsStream_ = std::make_unique<remoting::BinaryStream>();
        instructionsStream_->setBytes({});
        return;
    }
    const auto unreadable = [&fileName](const QString& why) {
        return std::runtime_error(
            QStringLiteral("The document %1 cannot be read: %2").arg(QFileInfo(fileName).fileName(), why).toStdString());
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(file.errorString());
    // The limit holds for what is sent, not for the size the file had when
    // it was picked: it may have grown since, or not have told its size.
    // One byte past the limit is enough to know.
    const qint64 limit = DocumentSizeLimit();
    QByteArray bytes;
    while (bytes.size() <= limit) {
        const QByteArray piece = file.read(std::min<qint64>(limit + 1 - bytes.size(), qint64(1) << 20));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (file.error() != QFileDevice::NoError)
        throw unreadable(file.errorString());
    if (bytes.size() > limit)
        throw std::runtime_error(DocumentTooLargeText.arg(QString::fromStdString(FormatByteSize(limit))).toStdString());
    if (bytes.isEmpty())
        throw unreadable(QStringLiteral("it is empty."));
    // Readers look for the header within the first kilobyte.
    if (!bytes.left(1024).contains("%PDF-"))
        throw unreadable(QStringLiteral("it is no PDF document."));
    if (!instructionsStream_)
        instructionsStream_ = std::make_unique<remoting::BinaryStream>();
    instructionsStream_->setBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}
