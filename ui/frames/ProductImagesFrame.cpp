/*
 * Shows and edits the pictures of the current product. LoadImages copies the product's link rows,
 * and the document behind each, into the records of a list model; a sorting proxy shows them by
 * Order, so grid rows and record indexes are different numbers and must be converted. Adding,
 * renaming, replacing, deleting and moving change the tables as well as the list. When the focused
 * row changes, RefreshPreview compares the two checksums of the record, has DownloadFocused fetch
 * the server's copy if they call for it, and draws the local file.
 */
#include "ProductImagesFrame.h"

#include "appdata/ApplicationData.h"
#include "common/DataTableModel.h"
#include "common/ViewState.h"
#include "controls/LookHelpers.h"
#include "controls/PictureFiles.h"
#include "datatables/DataAbstractData.h"
#include "session/RemoteContext.h"
#include "session/TzrSessionManager.h"
#include "settings/Settings.h"
#include "util/FileCrc32.h"
#include "util/StorableText.h"
#include "util/StringFuncs.h"
#include "util/SystemFuncs.h"
#include "util/WireText.h"

#include "zrDocuments_Intf.h"

#include "remoting/BinaryStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QHeaderView>
#include <QImageReader>
#include <QPainter>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// A picture of a product among the documents.
constexpr int ProductImageDocumentType = 4;
// Orders go in steps of five.
constexpr int OrderStep = 5;
// Both limits count QChar units, as QString::size() does. Names typed in the grid and file names
// taken from a path are cut to them before they reach the documents table.
constexpr int DocumentNameLength = 150;
constexpr int FileNameLength = 150;

const QString ImageDirectorySetting = QStringLiteral("ImageDirectory");
const QString LocalCopyFolder = QStringLiteral("Product Images/");

// Paths in the tables are in the file system's own encoding: they are
// opened as they are and never sent.
std::string PathToTable(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The inverse of PathToTable. The other texts of the tables go through fromWire and toWire; a path
// must not, or a file name outside that encoding might no longer open.
QString PathFromTable(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// Failure is told by a non-empty error, not by empty bytes: an empty file gives no bytes and no
// error. The caller passes in an empty string, which success leaves untouched.
std::vector<uint8_t> ReadFileBytes(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own, so a read that broke off halfway shows up only
    // in the error state. Without the test, half a file would pass for the whole.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return {};
    }
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The CRC-32 of a file; 0 when it cannot be read, as for a missing one.
qint64 ChecksumOf(const QString& path)
{
    // The 0 matters to RefreshPreview: beside a positive remote checksum it counts as a difference
    // and leads to a download.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return 0;
    try {
        return GetFileCrc32(QFile::encodeName(path).toStdString());
    } catch (const std::exception&) {
        return 0;
    }
}

// A null date becomes an invalid QDateTime, which the grid shows as an empty cell, and not the
// date that a day number of zero would give.
QDateTime FromDays(bool isNull, double days)
{
    return isNull ? QDateTime() : TDataTableModel::ToDateTime(days);
}

// The file name part of a path, as the documents table can hold it: a
// longer name is shortened before its extension, which names the type of
// the local copy. The server refuses a longer one, and every save after.
QString FileNamePart(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.size() <= FileNameLength)
        return name;
    const QString extension = TProductImagesFrame::SafeExtension(name);
    // A name of 160 characters ending in ".jpg" keeps its first 146, and with the 4 of the
    // extension makes exactly 150. When SafeExtension accepts no extension, the first 150
    // characters remain.
    QString base = name.left(FileNameLength - extension.size());
    // The cut may fall inside a surrogate pair; the lone first half would not be valid text, so it
    // is dropped and the name comes out one shorter.
    if (!base.isEmpty() && base.back().isHighSurrogate())
        base.chop(1);
    return base + extension;
}

} // namespace

// ---- TDocumentRecordsModel

void TDocumentRecordsModel::SetRecords(std::vector<TDocumentRecord> records)
{
    // The reset invalidates every index into the model, including the grid's current one, so
    // LoadImages sets the focus anew afterwards.
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

void TDocumentRecordsModel::Append(TDocumentRecord record)
{
    // The new row's number is the size before the push, and it is announced before the vector
    // changes, as Qt's model contract demands. The proxy keeps its own row mapping and would go
    // wrong without the begin and end calls.
    beginInsertRows({}, int(records_.size()), int(records_.size()));
    records_.push_back(std::move(record));
    endInsertRows();
}

void TDocumentRecordsModel::Remove(int index)
{
    if (index < 0 || size_t(index) >= records_.size())
        return;
    beginRemoveRows({}, index, index);
    records_.erase(records_.begin() + index);
    endRemoveRows();
}

// DownloadFocused and UpdateImage write to a record directly, which no view can notice. They call
// this afterwards, and the whole row is then reported as changed.
void TDocumentRecordsModel::RecordChanged(int index)
{
    if (index >= 0 && size_t(index) < records_.size())
        emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

int TDocumentRecordsModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children. The grid is a tree view and asks for the children of a row too;
    // answering with the full count would repeat the list below every row.
    return parent.isValid() ? 0 : int(records_.size());
}

int TDocumentRecordsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TDocumentRecordsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= records_.size())
        return {};
    // Edit and display share the raw values. The proxy sorts by the edit role, so Order is
    // compared as a number and 10 comes after 5.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    const TDocumentRecord& r = records_[size_t(index.row())];
    switch (index.column()) {
    case DocumentIdColumn: return r.DocumentId;
    case DocumentNameColumn: return r.DocumentName;
    case CreateDateColumn: return r.CreateDate;
    case UpdateDateColumn: return r.UpdateDate;
    case CreatedByColumn: return r.CreatedBy;
    case UpdatedByColumn: return r.UpdatedBy;
    case LocalFilePathColumn: return r.LocalFilePath;
    case OrderColumn: return r.Order;
    case FileNameColumn: return r.FileName;
    case LocalChecksumColumn: return r.LocalChecksum;
    case RemoteChecksumColumn: return r.RemoteChecksum;
    default: return {};
    }
}

QVariant TDocumentRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The captions are matched to the columns by position, whereas data() goes by column name. A
    // column that is added or moved needs its caption at the same place here.
    static const char* const captions[ColumnCount] = {
        "Document Id", "Document Name", "Create Date", "Update Date", "Created By", "Updated By",
        "Local File Path", "Order", "File Name", "Local Checksum", "Remote Checksum"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section]) : QVariant();
}

Qt::ItemFlags TDocumentRecordsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == DocumentNameColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool TDocumentRecordsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.column() != DocumentNameColumn ||
        size_t(index.row()) >= records_.size())
        return false;
    const QString name = value.toString().left(DocumentNameLength);
    TDocumentRecord& r = records_[size_t(index.row())];
    // An unchanged name counts as accepted but sends no signal, so closing the editor without a
    // change does not touch the documents table.
    if (r.DocumentName == name)
        return true;
    r.DocumentName = name;
    emit dataChanged(index, index);
    // Sent for edits made through the model alone; SetRecords and Append do not send it, so
    // loading never writes names back to the table. The frame's handler stores the name.
    emit NameEdited(index.row(), name);
    return true;
}

// ---- TPreviewImage

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent)
{
    setMinimumWidth(120);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

bool TPreviewImage::LoadFromFile(const QString& path)
{
    QImageReader reader(path);
    // Applies the orientation stored in the picture, so that a photo taken with the camera turned
    // is shown upright.
    reader.setAutoTransform(true);
    // A failed read yields a null image, which replaces the former picture; paintEvent then draws
    // nothing.
    image_ = reader.read();
    update();
    return !image_.isNull();
}

void TPreviewImage::Clear()
{
    image_ = QImage();
    update();
}

void TPreviewImage::paintEvent(QPaintEvent*)
{
    if (image_.isNull())
        return;
    QPainter painter(this);
    const QRect area = rect().adjusted(4, 4, -4, -4);
    if (area.width() <= 0 || area.height() <= 0)
        return;
    const QImage scaled = image_.scaled(area.size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    // Centres the picture in the area inside the 4 pixel margin. In a widget of 400 by 300 the
    // area is 392 by 292; a picture of 800 by 400 shrinks to 392 by 196 and is drawn at x = 4 and
    // y = 4 + (292 - 196) / 2 = 52.
    const QPoint at(area.left() + (area.width() - scaled.width()) / 2, area.top() + (area.height() - scaled.height()) / 2);
    painter.drawImage(at, scaled);
}

// ---- TProductImagesFrame

TProductImagesFrame::TProductImagesFrame(QWidget* parent)
    : QFrame(parent), prompts_(std::make_shared<TFramePrompts>(this))
{
    setObjectName(QStringLiteral("ProductImages"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PreviewSplitter = new QSplitter(Qt::Horizontal, this);
    PreviewSplitter->setObjectName(QStringLiteral("PreviewSplitter"));
    PreviewSplitter->setChildrenCollapsible(false);
    layout->addWidget(PreviewSplitter);

    cxGrid1 = new QTreeView(PreviewSplitter);
    cxGrid1->setObjectName(QStringLiteral("cxGrid1"));
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(&documents_);
    sorted_->setSortRole(Qt::EditRole);
    // Keeps the rows in order when a record is appended or reported as changed, without another
    // call of sort().
    sorted_->setDynamicSortFilter(true);
    sorted_->sort(TDocumentRecordsModel::OrderColumn, Qt::AscendingOrder);
    cxGrid1->setModel(sorted_);
    WatchViewState(*cxGrid1, this, [this] { emit StateChanged(); });
    cxGrid1->setRootIsDecorated(false);
    cxGrid1->setUniformRowHeights(true);
    cxGrid1->setAllColumnsShowFocus(true);
    cxGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The order is the one sort, and the user does not change it.
    cxGrid1->setSortingEnabled(false);
    cxGrid1->header()->setSectionsClickable(false);
    SetupGridTableView(cxGrid1, true);
    // Document Name, Update Date and Updated By stay visible. The Order column sorts the rows
    // although it is hidden.
    for (int column : {TDocumentRecordsModel::DocumentIdColumn, TDocumentRecordsModel::CreateDateColumn,
                       TDocumentRecordsModel::CreatedByColumn, TDocumentRecordsModel::LocalFilePathColumn,
                       TDocumentRecordsModel::OrderColumn, TDocumentRecordsModel::FileNameColumn,
                       TDocumentRecordsModel::LocalChecksumColumn, TDocumentRecordsModel::RemoteChecksumColumn})
        cxGrid1->setColumnHidden(column, true);

    PreviewImage32 = new TPreviewImage(PreviewSplitter);
    PreviewImage32->setObjectName(QStringLiteral("PreviewImage32"));
    PreviewSplitter->setStretchFactor(0, 3);
    PreviewSplitter->setStretchFactor(1, 2);
    PreviewImage32->hide();

    connect(&documents_, &TDocumentRecordsModel::NameEdited, this, [this](int record, const QString& name) {
        Guarded([&] { DocumentNameColumnPropertiesEditValueChanged(record, name); });
    });
    // setModel gives the view a new selection model, so this connection has to come after it.
    // While loading_ is set, a change of the current row leaves the preview alone.
    connect(cxGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!loading_)
            Guarded([&] { DocumentsViewFocusedRecordChanged(); });
    });
}

TProductImagesFrame::~TProductImagesFrame()
{
    // The list outlives this object while the widget tree is torn down.
    UnwatchViewState(*cxGrid1, this);
}

void TProductImagesFrame::SetPrompts(std::shared_ptr<IFramePrompts> prompts)
{
    prompts_ = prompts ? std::move(prompts) : std::make_shared<TFramePrompts>(this);
}

void TProductImagesFrame::ShowError(const QString& text)
{
    prompts_->ShowMessage(TMessageKind::Error, text);
}

template <class Handler>
void TProductImagesFrame::Guarded(Handler handler)
{
    // The frame's own handlers end here: nothing may escape into the event loop.
    try {
        handler();
    } catch (const std::exception& e) {
        ShowError(QString::fromLocal8Bit(e.what()));
    }
}

// Gives the extension with its dot, or nothing when it is longer than 10 characters or holds
// anything but ASCII letters and digits. Both kinds of slash end the folder part, so
// "C:\pics.old\photo" has no extension, and "a.tar.gz" gives ".gz". Since the result becomes part
// of a local path, it can hold no separator.
QString TProductImagesFrame::SafeExtension(const QString& fileName)
{
    QString name = fileName;
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString extension = name.mid(dot + 1);
    if (extension.isEmpty() || extension.size() > 10)
        return {};
    for (const QChar c : extension)
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return {};
    return QLatin1Char('.') + extension;
}

// Names the local copy by the document's id, so two documents with the same file name do not share
// a file: folder "/data", id 42 and "photo.jpg" give "/data/Product Images/42.jpg". Without a
// positive id or a data folder the result is empty, which callers take as "no local copy".
QString TProductImagesFrame::LocalCopyPath(const QString& dataFolder, int documentId, const QString& fileName)
{
    if (documentId <= 0 || dataFolder.isEmpty())
        return {};
    QString folder = dataFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + LocalCopyFolder + QString::number(documentId) + SafeExtension(fileName);
}

// A row as displayed, for moving and focusing; -1 when no row is focused. It must not be used as
// an index into the records.
int TProductImagesFrame::FocusedRowIndex() const
{
    const QModelIndex current = cxGrid1->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// An index into the records of the model. If the third record has the lowest Order, it is shown in
// row 0 while its record index is 2.
int TProductImagesFrame::FocusedRecordIndex() const
{
    const QModelIndex current = cxGrid1->currentIndex();
    return current.isValid() ? sorted_->mapToSource(current).row() : -1;
}

int TProductImagesFrame::RecordOfRow(int row) const
{
    const QModelIndex index = sorted_->index(row, 0);
    return index.isValid() ? sorted_->mapToSource(index).row() : -1;
}

int TProductImagesFrame::RowOfRecord(int record) const
{
    const QModelIndex index = sorted_->mapFromSource(documents_.index(record, 0));
    return index.isValid() ? index.row() : -1;
}

bool TProductImagesFrame::PreviewShown() const
{
    // isHidden() tells whether the preview itself was hidden. isVisible() would also be false
    // while the frame or its window is not on screen.
    return !PreviewImage32->isHidden();
}

bool TProductImagesFrame::CanDeleteImage() const
{
    return cxGrid1->selectionModel()->hasSelection();
}

bool TProductImagesFrame::CanShowImage() const
{
    return cxGrid1->selectionModel()->hasSelection();
}

bool TProductImagesFrame::CanUpdateImage() const
{
    return cxGrid1->selectionModel()->hasSelection();
}

bool TProductImagesFrame::CanMoveImageUp() const
{
    // Row 0 has nothing above it, and -1 stands for no focus, so one comparison covers both.
    return FocusedRowIndex() > 0;
}

bool TProductImagesFrame::CanMoveImageDown() const
{
    // With no row focused there is nothing to move.
    const int row = FocusedRowIndex();
    return row >= 0 && row < sorted_->rowCount() - 1;
}

void TProductImagesFrame::FitColumns()
{
    for (int column = 0; column < TDocumentRecordsModel::ColumnCount; ++column)
        if (!cxGrid1->isColumnHidden(column))
            cxGrid1->resizeColumnToContents(column);
}

void TProductImagesFrame::FocusRow(int row)
{
    const QModelIndex index = sorted_->index(row, TDocumentRecordsModel::DocumentNameColumn);
    if (!index.isValid())
        return;
    // Focus and selection move together, as the delete command works on the selection while
    // replacing, moving and showing go by the focused row. A new current row also triggers the
    // preview.
    cxGrid1->selectionModel()->setCurrentIndex(index,
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    cxGrid1->scrollTo(index);
}

// Leaves the links table standing on the document's row, and the callers depend on that position:
// the edit or removal that follows applies to this link or to the document it leads to. False when
// the table is not active or has no such link.
bool TProductImagesFrame::LocateLink(int documentId)
{
    datatables::IzrProductDocuments& links = FramesData().GetProductDocuments();
    return links.active() && links.locate("DocumentId", data::Value(documentId));
}

// ---- loading

void TProductImagesFrame::LoadImages()
{
    TWaitCursor wait;
    datatables::TDataAbstractData& data = FramesData();
    datatables::IzrProductDocuments& links = data.GetProductDocuments();
    datatables::IzrDocuments& documents = data.GetDocuments();
    std::vector<TDocumentRecord> records;
    if (links.active()) {
        // Every stored document without a local file gets its local copy's
        // path; pictures picked since the load keep the picked file.
        const QString dataFolder = ApplicationData() ? ApplicationData()->GetDataFolder() : QString();
        // The documents table is read straight after each step of the links, so the code counts on
        // it following the current link; a count of 0 means that the link has no document. The
        // path is set whether or not the file exists yet, since RefreshPreview tests for the file
        // and fetches it.
        for (links.first(); !links.eof(); links.next()) {
            if (documents.recordCount() == 0 || !documents.GetLocalFilePath().empty())
                continue;
            const QString path = LocalCopyPath(dataFolder, links.GetDocumentId(), fromWire(documents.GetFileName()));
            if (path.isEmpty())
                continue;
            documents.edit();
            documents.SetLocalFilePath(PathToTable(path));
            documents.post();
        }
        for (links.first(); !links.eof(); links.next())
            records.push_back(FillRow());
    }
    // Keeps the focus handler from reacting to the exchange of the records; the preview is brought
    // up to date once the list is complete and its first row is focused.
    loading_ = true;
    cxGrid1->setUpdatesEnabled(false);
    documents_.SetRecords(std::move(records));
    cxGrid1->setUpdatesEnabled(true);
    loading_ = false;
    FitColumns();
    TApplicationData::FocusFirstRecord(*cxGrid1);
    // An empty list has no row to focus, so the preview left from the former list is cleared here.
    if (documents_.rowCount() == 0)
        RefreshPreview();
}

// Reads the current row of the links and the document belonging to it, so the caller must have
// placed the links table first. Without a document, the remaining fields keep their defaults.
TDocumentRecord TProductImagesFrame::FillRow()
{
    datatables::TDataAbstractData& data = FramesData();
    datatables::IzrProductDocuments& links = data.GetProductDocuments();
    datatables::IzrDocuments& documents = data.GetDocuments();
    TDocumentRecord r;
    r.DocumentId = links.GetDocumentId();
    r.Order = links.GetOrder();
    // A link whose document did not arrive shows the link alone.
    if (documents.recordCount() > 0) {
        r.DocumentName = fromWire(documents.GetDocumentName());
        r.CreateDate = FromDays(documents.GetCreateDateIsNull(), documents.GetCreateDate());
        r.UpdateDate = FromDays(documents.GetUpdateDateIsNull(), documents.GetUpdateDate());
        r.CreatedBy = fromWire(documents.GetCreatedBy());
        r.UpdatedBy = fromWire(documents.GetUpdatedBy());
        r.FileName = fromWire(documents.GetFileName());
        r.LocalFilePath = PathFromTable(documents.GetLocalFilePath());
        r.RemoteChecksum = documents.GetFileChecksum();
        try {
            r.LocalChecksum = documents.GetLocalChecksum();
        } catch (const std::exception&) {
            // A copy that cannot be read counts as none.
            r.LocalChecksum = 0;
        }
    }
    return r;
}

// ---- adding

QString TProductImagesFrame::PickImageFile()
{
    TApplicationData* application = ApplicationData();
    QString folder;
    if (application)
        folder = application->GetSettings().ReadString(ImageDirectorySetting, UserPicturesFolder());
    const QString path = prompts_->OpenPicture(folder);
    if (path.isEmpty())
        return {};
    const int64_t size = GetFileSizeByName(QFile::encodeName(path).toStdString());
    if (size > MaxImageSize) {
        prompts_->ShowMessage(TMessageKind::Error, QStringLiteral("Images must be less than %1 in size.")
                                                       .arg(QString::fromStdString(FormatByteSize(MaxImageSize))));
        return {};
    }
    // A file that is no picture, or one that cannot be decoded whole (cut
    // short, or too large to unpack), would be stored as a picture and
    // previewed as nothing.
    QImageReader reader(path);
    // Decodes the whole picture and not just its header, since damage further on would otherwise
    // go unnoticed. The JPEG test is separate because a decoder may still deliver an image from a
    // file that is cut short.
    const bool unread = reader.read().isNull();
    if (unread || IsJpegFileCutShort(path)) {
        // Both texts are filled in by one arg() call, so a file name that contains "%2" is not
        // itself taken for a placeholder.
        prompts_->ShowMessage(TMessageKind::Error,
                              QStringLiteral("The picture %1 cannot be read: %2")
                                  .arg(QFileInfo(path).fileName(),
                                       unread ? reader.errorString() : QStringLiteral("the file is cut short.")));
        return {};
    }
    if (application) {
        // The folder is remembered after the checks, so a rejected file does not change where the
        // next dialog opens. It is stored with a closing slash.
        QString picked = QFileInfo(path).absolutePath();
        if (!picked.endsWith(QLatin1Char('/')))
            picked += QLatin1Char('/');
        application->GetSettings().WriteString(ImageDirectorySetting, picked);
    }
    return QFileInfo(path).absoluteFilePath();
}

void TProductImagesFrame::NewImage()
{
    const QString path = PickImageFile();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    const QString name = QStringLiteral("New Product Image");
    // The tables come first and the list second: an id of 0 means that nothing was stored, and
    // then no row may appear in the grid.
    const int id = AddDocument(name, path);
    if (id == 0)
        return;
    AddDocumentRow(id, name, path);
}

int TProductImagesFrame::AddDocument(const QString& Name, const QString& Path)
{
    // Read first: a file that cannot be read must not become an empty picture.
    QString error;
    std::vector<uint8_t> bytes = ReadFileBytes(Path, error);
    if (!error.isEmpty()) {
        ShowError(error);
        return 0;
    }
    datatables::TDataAbstractData& data = FramesData();
    datatables::IzrDocuments& documents = data.GetDocuments();
    datatables::IzrProductDocuments& links = data.GetProductDocuments();
    // Tested before the append, because a document without a link to the product would never be
    // listed.
    if (!links.active())
        return 0;

    documents.append();
    documents.SetDocumentTypeId(ProductImageDocumentType);
    documents.SetDocumentName(toWire(Name));
    documents.SetFileName(toWire(FileNamePart(Path)));
    documents.SetPublish(false);
    documents.SetLocalFilePath(PathToTable(Path));
    documents.GetFileData().assign(std::move(bytes));
    documents.SetProductImage(true);
    documents.SetVehicleImage(false);
    // Taken while the new row is current; the link below needs it to point to the document, and
    // the caller needs it for the list.
    const int id = documents.GetDocumentId();
    documents.post();

    // After the last picture: a count-based Order could repeat one that is
    // left after a deletion.
    int order = 0;
    bool any = false;
    for (links.first(); !links.eof(); links.next()) {
        // The highest Order plus one step: links with 0, 5 and 15 give 20, where counting them
        // would give 15 a second time. The first link sets the value outright, and a product
        // without links starts at 0.
        order = any ? std::max(order, links.GetOrder() + OrderStep) : links.GetOrder() + OrderStep;
        any = true;
    }
    links.append();
    links.SetProductId(data.CurrentProductId());
    links.SetDocumentId(id);
    links.SetOrder(order);
    links.post();
    return id;
}

// Adds the stored picture to the list without a reload and opens the editor for its name. What is
// typed there returns through setData and NameEdited to the documents table.
void TProductImagesFrame::AddDocumentRow(int Id, const QString& Name, const QString& Path)
{
    const int n = documents_.rowCount();
    TDocumentRecord r;
    r.DocumentId = Id;
    r.DocumentName = Name;
    r.FileName = FileNamePart(Path);
    if (TApplicationData* application = ApplicationData())
        r.CreatedBy = r.UpdatedBy = fromWire(application->GetSessionManager().Username());
    r.CreateDate = r.UpdateDate = QDateTime::currentDateTime();
    // A remote checksum of 0 means that there is no server copy to fetch, so the preview shows the
    // picked file.
    r.RemoteChecksum = 0;
    r.LocalFilePath = Path;
    r.LocalChecksum = ChecksumOf(Path);
    r.Order = 0;
    // The same rule as in AddDocument, so the row stands where the next LoadImages will put it.
    for (size_t i = 0; i < documents_.Records().size(); ++i)
        r.Order = i == 0 ? documents_.Records()[i].Order + OrderStep
                         : std::max(r.Order, documents_.Records()[i].Order + OrderStep);
    cxGrid1->setUpdatesEnabled(false);
    documents_.Append(std::move(r));
    cxGrid1->setUpdatesEnabled(true);
    FitColumns();
    // n is the count before the append and thus the new record's index. The grid row has to be
    // asked of the proxy, which sorts by Order.
    const int row = RowOfRecord(n);
    FocusRow(row);
    // The picture is named at once.
    cxGrid1->setFocus();
    cxGrid1->edit(sorted_->index(row, TDocumentRecordsModel::DocumentNameColumn));
}

// ---- preview

void TProductImagesFrame::DocumentsViewFocusedRecordChanged()
{
    RefreshPreview();
}

void TProductImagesFrame::RefreshPreview()
{
    const int record = FocusedRecordIndex();
    // A failed fetch is reported after the preview has left the picture of
    // the row that was focused before.
    std::exception_ptr failure;
    if (record >= 0) {
        const TDocumentRecord& r = documents_.Records()[size_t(record)];
        // Fetches when the server has a copy and the local one differs or is missing: remote 700
        // and local 0 download, remote 700 and local 700 do not. A remote checksum of 0 never
        // does, which protects pictures picked but not yet saved.
        if (r.RemoteChecksum != r.LocalChecksum && r.RemoteChecksum > 0) {
            try {
                DownloadFocused();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        const QString path = documents_.Records()[size_t(record)].LocalFilePath;
        // Tested after the download, as a first fetch is what creates the file. If the fetch
        // failed but an older copy exists, that copy is shown and the error is reported after it.
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            PreviewImage32->LoadFromFile(path);
            PreviewImage32->show();
            if (failure)
                std::rethrow_exception(failure);
            return;
        }
    }
    PreviewImage32->Clear();
    PreviewImage32->hide();
    if (failure)
        std::rethrow_exception(failure);
}

void TProductImagesFrame::DownloadFocused()
{
    const int record = FocusedRecordIndex();
    TApplicationData* application = ApplicationData();
    if (record < 0 || !application)
        return;
    TDocumentRecord& r = documents_.Record(record);
    // The server's copy goes to the document's own local copy only, never
    // over a file the user picked.
    const QString target = LocalCopyPath(application->GetDataFolder(), r.DocumentId, r.FileName);
    if (target.isEmpty() || QFileInfo(r.LocalFilePath).absoluteFilePath() != QFileInfo(target).absoluteFilePath())
        return;

    std::unique_ptr<remoting::BinaryStream> stream;
    bool found = false;
    {
        // The block ends the service and the wait bracket before the file work begins; the stream
        // is declared outside because its bytes are still needed then.
        session::RemoteContext& context = application->GetRemoteContext();
        session::WaitBracket wait(context);
        remoting::Channel& channel = context.channel();
        remoting::Message& message = context.message();
        std::unique_ptr<IzrDocumentServices> service = CozrDocumentServices::Create(message, channel);
        const std::string sessionId = context.sessionId();
        found = service->GetDocumentById(sessionId, r.DocumentId, stream);
    }
    // "Found" without the bytes writes nothing, as not found does.
    if (!found || !stream)
        return;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return;
    // Unbuffered: a write that fails only at the closing flush would still
    // be committed.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const auto& bytes = stream->bytes();
    if (!bytes.empty() &&
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        return;
    // QSaveFile writes to a temporary file and puts it in place here. Each return before this line
    // drops the new data and leaves an existing local copy as it was.
    if (!file.commit())
        return;
    // Computed from the file as written. Once it equals the remote checksum, focusing the row
    // again does not download a second time.
    r.LocalChecksum = ChecksumOf(target);
    documents_.RecordChanged(record);
}

// ---- editing

void TProductImagesFrame::DocumentNameColumnPropertiesEditValueChanged(int record, const QString& name)
{
    if (record < 0 || record >= documents_.rowCount())
        return;
    if (const QString unstorable = UnstorableCharacters(name); !unstorable.isEmpty()) {
        ShowError(UnstorableTextMessage(QStringLiteral("document name"), unstorable));
        return;
    }
    // Moves the tables to the record's document. Without it the name would go to whichever
    // document happens to be current.
    if (!LocateLink(documents_.Records()[size_t(record)].DocumentId))
        return;
    datatables::IzrDocuments& documents = FramesData().GetDocuments();
    if (documents.recordCount() == 0)
        return;
    documents.edit();
    documents.SetDocumentName(toWire(name));
    documents.post();
}

// Removes the link between product and picture; the document's own row is not deleted here. It has
// to run before the record leaves the list, because the index is used to look up the document id.
void TProductImagesFrame::DocumentsViewDataControllerBeforeDelete(int record)
{
    if (record < 0 || record >= documents_.rowCount())
        return;
    if (LocateLink(documents_.Records()[size_t(record)].DocumentId))
        FramesData().GetProductDocuments().remove();
}

void TProductImagesFrame::DeleteImage()
{
    if (!prompts_->Confirm(QStringLiteral("Delete the selected document?")))
        return;
    std::vector<int> records;
    // The selection consists of grid rows, which are turned into record indexes before anything is
    // removed.
    for (const QModelIndex& index : cxGrid1->selectionModel()->selectedRows())
        records.push_back(sorted_->mapToSource(index).row());
    // From the last record on, so that the others keep their places.
    std::sort(records.rbegin(), records.rend());
    for (int record : records) {
        DocumentsViewDataControllerBeforeDelete(record);
        documents_.Remove(record);
    }
    RefreshPreview();
}

void TProductImagesFrame::UpdateImage()
{
    const QString path = PickImageFile();
    // Asked after the file dialog has closed, so it is the row focused now that receives the
    // picture.
    const int record = FocusedRecordIndex();
    if (path.isEmpty() || !QFileInfo(path).isFile() || record < 0)
        return;
    TDocumentRecord& r = documents_.Record(record);
    // Checked before the file is read; it also places the documents table for the edit below.
    if (!LocateLink(r.DocumentId))
        return;
    QString error;
    std::vector<uint8_t> bytes = ReadFileBytes(path, error);
    if (!error.isEmpty()) {
        ShowError(error);
        return;
    }
    datatables::IzrDocuments& documents = FramesData().GetDocuments();
    if (documents.recordCount() == 0)
        return;
    documents.edit();
    // The bytes are moved into the table's field, so the local vector must not be used after this.
    documents.GetFileData().assign(std::move(bytes));
    // The picked file is the picture until the save; the server's copy is
    // older now and must not be fetched over it.
    documents.SetLocalFilePath(PathToTable(path));
    documents.post();
    r.LocalFilePath = path;
    r.LocalChecksum = ChecksumOf(path);
    // Zero switches off the download in RefreshPreview. The old server checksum would differ from
    // that of the picked file and ask for a fetch.
    r.RemoteChecksum = 0;
    documents_.RecordChanged(record);
    RefreshPreview();
}

void TProductImagesFrame::MoveImageUp()
{
    MoveImage(-1);
}

void TProductImagesFrame::MoveImageDown()
{
    MoveImage(1);
}

// Exchanges the focused row with its neighbour, where step is -1 for up and 1 for down. At either
// end of the list, or without a focused row, nothing happens.
void TProductImagesFrame::MoveImage(int step)
{
    const int focused = FocusedRowIndex();
    const int other = focused + step;
    if (focused < 0 || other < 0 || other >= sorted_->rowCount())
        return;
    datatables::IzrProductDocuments& links = FramesData().GetProductDocuments();
    // Every order anew, 0, 5, 10, ... in the new display order.
    std::vector<std::pair<int, int>> orders; // document id, order
    for (int row = 0; row < sorted_->rowCount(); ++row) {
        // Three rows with the last moved up: focused is 2 and other is 1, so row 0 gets 0, row 1
        // gets 10 and row 2 gets 5. Numbering every row also closes gaps and separates equal
        // orders, which a plain exchange of two values would not.
        int order = OrderStep * row;
        if (row == other)
            order = OrderStep * focused;
        else if (row == focused)
            order = OrderStep * other;
        orders.push_back({documents_.Records()[size_t(RecordOfRow(row))].DocumentId, order});
    }
    for (const auto& [id, order] : orders) {
        if (!LocateLink(id))
            continue;
        links.edit();
        links.SetOrder(order);
        links.post();
    }
    // The records in the list still hold the old orders, so they are read again from the tables.
    // That puts the focus on the first row, and the next call returns it to the moved picture.
    LoadImages();
    FocusRow(other);
}

void TProductImagesFrame::ShowImage()
{
    const int record = FocusedRecordIndex();
    if (record < 0)
        return;
    // Opens the local file as it stands and downloads nothing; a record whose file is absent is
    // passed over without a message.
    const QString path = documents_.Records()[size_t(record)].LocalFilePath;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // The extension comes from the server: the desktop is handed pictures only.
    if (!productfiles::HasExtension(path, productfiles::PictureExtensions)) {
        ShowError(QStringLiteral("The file \"%1\" is not opened: only pictures are shown.")
                      .arg(QFileInfo(path).fileName()));
        return;
    }
    if (!prompts_->OpenDocument(path))
        ShowError(DesktopOpenFailureText(QUrl::fromLocalFile(path)));
}
