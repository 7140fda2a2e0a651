#pragma once

#include "frames/FrameSupport.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QFrame>
#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

class QSortFilterProxyModel;
class QSplitter;
class QTreeView;

// One record of the pictures list: a link of the product to a document,
// with what the list shows and knows about the document's local copy.
struct TDocumentRecord {
    int DocumentId = 0;
    QString DocumentName;
    QDateTime CreateDate;
    QDateTime UpdateDate;
    QString CreatedBy;
    QString UpdatedBy;
    QString LocalFilePath;
    int Order = 0;
    QString FileName;
    qint64 LocalChecksum = 0;
    qint64 RemoteChecksum = 0;
};

// The records of the pictures list, in the order of the ProductDocuments
// rows they were filled from. Only the document name can be edited.
class TDocumentRecordsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        DocumentIdColumn,
        DocumentNameColumn,
        CreateDateColumn,
        UpdateDateColumn,
        CreatedByColumn,
        UpdatedByColumn,
        LocalFilePathColumn,
        OrderColumn,
        FileNameColumn,
        LocalChecksumColumn,
        RemoteChecksumColumn,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    const std::vector<TDocumentRecord>& Records() const { return records_; }
    TDocumentRecord& Record(int index) { return records_.at(size_t(index)); }
    void SetRecords(std::vector<TDocumentRecord> records);
    void Append(TDocumentRecord record);
    void Remove(int index);
    // Tells the views that a record changed outside setData.
    void RecordChanged(int index);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // The user gave the record a new document name.
    void NameEdited(int record, const QString& name);

private:
    std::vector<TDocumentRecord> records_;
};

// The focused picture, centred and scaled to fit (nearest neighbour).
class TPreviewImage : public QWidget {
    Q_OBJECT

public:
    explicit TPreviewImage(QWidget* parent = nullptr);
    // False when the file holds no picture Qt can read; the preview is then empty.
    bool LoadFromFile(const QString& path);
    void Clear();
    const QImage& Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

// The pictures of the current product: documents of the Documents2 table
// linked through ProductDocuments, listed in their order, the focused one
// previewed from its local copy. The copy lives in the data folder under
// "Product Images/" as the document id with the file name's extension, and
// is fetched from the server when it is missing or differs from the
// server's file. Changes stay in the two tables until the product is saved.
class TProductImagesFrame : public QFrame {
    Q_OBJECT

public:
    // The largest picture accepted, in bytes.
    static constexpr int64_t MaxImageSize = 1048576;

    explicit TProductImagesFrame(QWidget* parent = nullptr);
    ~TProductImagesFrame() override;

    // Rebuilds the list from the tables; after every product load.
    void LoadImages();
    void NewImage();
    void DeleteImage();
    void UpdateImage();
    void MoveImageUp();
    void MoveImageDown();
    void ShowImage();

    bool CanDeleteImage() const;
    bool CanShowImage() const;
    bool CanUpdateImage() const;
    bool CanMoveImageUp() const;
    bool CanMoveImageDown() const;

    // The local copy of a stored document: "<data folder>Product Images/"
    // + id + the extension of the file name. Empty for an id that is not
    // stored yet. A file name from the server only gives its extension, and
    // only one of letters and digits.
    static QString LocalCopyPath(const QString& dataFolder, int documentId, const QString& fileName);
    // The extension with its dot, or empty when the name has none fit for a file name.
    static QString SafeExtension(const QString& fileName);

    QTreeView* DocumentsView() const { return cxGrid1; }
    TDocumentRecordsModel& Documents() { return documents_; }
    // The record of the focused row; -1 when none.
    int FocusedRecordIndex() const;
    int FocusedRowIndex() const;
    // The record shown in a row, in display order.
    int RecordOfRow(int row) const;
    int RowOfRecord(int record) const;
    bool PreviewShown() const;
    const TPreviewImage* Preview() const { return PreviewImage32; }
    void SetPrompts(std::shared_ptr<IFramePrompts> prompts);

    // Handlers.
    void DocumentNameColumnPropertiesEditValueChanged(int record, const QString& name);
    void DocumentsViewDataControllerBeforeDelete(int record);
    void DocumentsViewFocusedRecordChanged();

    // Internal steps, reachable for the tests.
    QString PickImageFile();
    int AddDocument(const QString& Name, const QString& Path);
    void AddDocumentRow(int Id, const QString& Name, const QString& Path);
    TDocumentRecord FillRow();
    void RefreshPreview();
    void DownloadFocused();

signals:
    // What the frame's commands may do changed: its rows, selection, focus
    // or open groups.
    void StateChanged();

private:
    bool LocateLink(int documentId);
    void MoveImage(int step);
    void FitColumns();
    void FocusRow(int row);
    void ShowError(const QString& text);
    template <class Handler>
    void Guarded(Handler handler);

    QSplitter* PreviewSplitter = nullptr;
    QTreeView* cxGrid1 = nullptr;
    TPreviewImage* PreviewImage32 = nullptr;
    TDocumentRecordsModel documents_;
    QSortFilterProxyModel* sorted_ = nullptr;
    std::shared_ptr<IFramePrompts> prompts_;
    bool loading_ = false;
};
