#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches an installer over HTTP(S) straight into a file, and then the
// signature published beside it, without blocking: the window stays alive
// and shows progress, and Cancel stops the transfer at once. TLS
// certificates are verified (Qt's default). The file is complete only when
// Finished reports success: its size matches what the server announced.
// A download larger than MaxBytes, or than the size the server announced,
// is stopped as soon as that shows, and one that goes a minute without a
// byte is given up. A failed or cancelled download leaves no file behind.
class TUpdateDownloader : public QObject {
    Q_OBJECT

public:
    // The signature is a short text; anything larger is refused.
    static constexpr qint64 MaxSignatureBytes = 4096;
    // What the transfer reads ahead of the file.
    static constexpr qint64 ReadAheadBytes = 256 * 1024;

    // The most an installer may have; larger ones are refused.
    void SetMaxBytes(qint64 bytes) { maxBytes_ = bytes; }
    qint64 MaxBytes() const { return maxBytes_; }
    // How long a transfer may go without a byte arriving before it is
    // given up.
    static constexpr int DefaultStallMs = 60000;
    void SetStallTimeout(int ms) { stallMs_ = ms; }

    explicit TUpdateDownloader(QObject* parent = nullptr);
    ~TUpdateDownloader() override;

    // Replaces an existing file of that name. Emits Finished in any case
    // (also when the file cannot be created).
    void Start(const QUrl& package, const QUrl& signature, const QString& fileName);
    // Aborts a running transfer; Finished follows with Cancelled() true.
    void Cancel();
    bool Running() const { return running_; }
    bool Cancelled() const { return cancelled_; }

    // After a successful Finished: the bytes written, the signature text
    // (empty when none could be fetched) and why it could not.
    qint64 BytesWritten() const { return written_; }
    const QByteArray& Signature() const { return signature_; }
    const QString& SignatureError() const { return signatureError_; }

signals:
    // The expected size as soon as the server named it; -1 when unknown.
    void WorkBegin(qint64 expected);
    void Work(qint64 received, qint64 expected);
    void WorkEnd();
    // ok: the installer is in the file, closed. Otherwise `error` says why.
    void Finished(bool ok, const QString& error);

private:
    void PackageHeaders();
    void PackageData();
    void PackageDone();
    void SignatureDone();
    // Ends the running transfer and fails with the error.
    void Stop(const QString& error);
    void Fail(const QString& error);
    // Nothing arrived for the stall time-out.
    void Stalled();
    // The stall time-out starts again for the running reply.
    void Arrived() { stall_.start(stallMs_); }
    QString StalledText() const;

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QFile file_;
    QUrl signatureUrl_;
    qint64 maxBytes_ = 512LL * 1024 * 1024;
    int stallMs_ = DefaultStallMs;
    QTimer stall_;
    bool signatureStalled_ = false;
    qint64 expected_ = -1;
    qint64 written_ = 0;
    bool begun_ = false;
    bool running_ = false;
    bool cancelled_ = false;
    QByteArray signature_;
    QString signatureError_;
};
