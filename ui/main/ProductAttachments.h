#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class IMainFormPrompts;
class TApplicationData;
class TProductModel;
class zrProduct13;

namespace remoting {
class BinaryStream;
}

// The picture and PDF instructions of the product editor: the rows' buttons
// (show, pick, clear), the picked file checked and prepared for the save (a
// JPEG of at most 640 pixels a side, a PDF within the company's limit), the
// local copies of the stored files, fetched from the server when missing,
// and the files handed to the desktop. What is picked stays pending until
// the save stores it.
class TProductAttachments : public QObject {
    Q_OBJECT

public:
    TProductAttachments(TProductModel* model, IMainFormPrompts* prompts);
    ~TProductAttachments() override;

    void SetData(TApplicationData* data) { data_ = data; }

    // Where the pictures and instructions are kept locally.
    QString GetImageFolder() const;
    QString GetDocumentFolder() const;

    // The picture and instructions the next save sends (an empty stream
    // clears them); null when nothing is pending.
    const remoting::BinaryStream* PendingImage() const { return imageStream_.get(); }
    const remoting::BinaryStream* PendingInstructions() const { return instructionsStream_.get(); }
    bool HasPending() const { return imageStream_ || instructionsStream_; }

    // The rows' buttons: 0 shows the file (picks one when the row is
    // empty), 2 clears it, any other picks one. A picked file that cannot
    // be sent raises, and nothing pending changes.
    void ImageRowEditPropertiesButtonClick(int button);
    void InstructionsRowEditPropertiesButtonClick(int button);

    // The rows' buttons for the product just loaded.
    void ShowRows(const zrProduct13& product);
    // The product's stored files go with the next save again, those not
    // replaced yet (a new part number).
    void SendStoredAgain(const zrProduct13& product);
    // The server stored the record: it names the files sent, whose local
    // copies are written, and nothing is pending.
    void RecordStored(zrProduct13& record);
    // Nothing is pending; the files picked are still known.
    void DropPending();
    // Nothing is pending and no file is picked.
    void Forget();

signals:
    // The picture or instructions file is to be handed to the desktop.
    void DesktopOpenWanted(const QUrl& url);

private:
    void ImageRowEditPropertiesValidate();
    void InstructionsRowEditPropertiesValidate();
    void OpenImage(const QString& fileName);
    void OpenInstructions(const QString& fileName);
    QString BrowseImage();
    QString BrowseInstructions();
    void PrepareImage(const QString& fileName);
    void PrepareInstructions(const QString& fileName);
    // The largest picture and PDF accepted for the login's company, in bytes.
    qint64 ImageSizeLimit() const;
    qint64 DocumentSizeLimit() const;

    TProductModel* model_;
    IMainFormPrompts* prompts_;
    TApplicationData* data_ = nullptr;
    std::unique_ptr<remoting::BinaryStream> imageStream_;
    std::unique_ptr<remoting::BinaryStream> instructionsStream_;
    QString imageFileName_;
    QString instructionsFileName_;
};
