#include "UpdateDownloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace {

// The redirects the transfer follows by itself (those with somewhere to
// go); any other answer is the answer.
bool FollowedRedirect(int status, const QNetworkReply& reply)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        return reply.hasRawHeader("Location");
    default:
        return false;
    }
}

} // namespace

TUpdateDownloader::TUpdateDownloader(QObject* parent)
    : QObject(parent), network_(new QNetworkAccessManager(this))
{
    stall_.setSingleShot(true);
    connect(&stall_, &QTimer::timeout, this, &TUpdateDownloader::Stalled);
}

TUpdateDownloader::~TUpdateDownloader()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
    if (running_ && file_.isOpen()) {
        file_.close();
        file_.remove();
    }
}

void TUpdateDownloader::Start(const QUrl& package, const QUrl& signature, const QString& fileName)
{
    running_ = true;
    cancelled_ = false;
    begun_ = false;
    expected_ = -1;
    written_ = 0;
    signature_.clear();
    signatureError_.clear();
    signatureUrl_ = signature;
    if (file_.isOpen())
        file_.close();
    file_.setFileName(fileName);
    if (QFile::exists(fileName) && !QFile::remove(fileName)) {
        Fail(QStringLiteral("The file %1 cannot be replaced.").arg(fileName));
        return;
    }
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Fail(QStringLiteral("The file %1 cannot be created: %2").arg(fileName, file_.errorString()));
        return;
    }
    QNetworkRequest request(package);
    request.setRawHeader("Accept", "*/*");
    // The bytes as sent: what the server announces is what arrives.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->get(request);
    // Read no further ahead than this, so that a server sending more than
    // it may is stopped before much of it is held in memory.
    reply_->setReadBufferSize(ReadAheadBytes);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &TUpdateDownloader::PackageHeaders);
    connect(reply_, &QIODevice::readyRead, this, &TUpdateDownloader::PackageData);
    connect(reply_, &QNetworkReply::finished, this, &TUpdateDownloader::PackageDone);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this] { Arrived(); });
    Arrived();
}

QString TUpdateDownloader::StalledText() const
{
    const int seconds = std::max(1, stallMs_ / 1000);
    return seconds == 1 ? QStringLiteral("nothing arrived for a second.")
                        : QStringLiteral("nothing arrived for %1 seconds.").arg(seconds);
}

void TUpdateDownloader::Stalled()
{
    if (!running_ || !reply_)
        return;
    if (file_.isOpen()) {
        Stop(QStringLiteral("The download stalled: ") + StalledText());
        return;
    }
    // The signature: its reply ends as aborted, and says why.
    signatureStalled_ = true;
    reply_->abort();
}

void TUpdateDownloader::Cancel()
{
    if (!running_)
        return;
    cancelled_ = true;
    if (reply_)
        reply_->abort(); // finished follows, with OperationCanceledError
}

void TUpdateDownloader::PackageHeaders()
{
    if (begun_ || !reply_)
        return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && FollowedRedirect(status.toInt(), *reply_))
        return; // the real answer follows
    // Any other answer but 200 is no installer. Its body is not waited for:
    // once more than is read ahead, it would never finish.
    if (status.isValid() && status.toInt() != 200) {
        Stop(QStringLiteral("The update server answered the download with status %1.").arg(status.toInt()));
        return;
    }
    begun_ = true;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    expected_ = length.isValid() ? length.toLongLong() : -1;
    if (expected_ > maxBytes_) {
        Stop(QStringLiteral("The update is %1 bytes, more than the %2 bytes an update may have.")
                 .arg(expected_)
                 .arg(maxBytes_));
        return;
    }
    emit WorkBegin(expected_);
}

void TUpdateDownloader::PackageData()
{
    if (!reply_ || !file_.isOpen())
        return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        PackageHeaders(); // a followed redirect's body is skipped; any other answer ends the transfer
        return;
    }
    PackageHeaders();
    if (!reply_)
        return;
    const QByteArray chunk = reply_->readAll();
    if (chunk.isEmpty())
        return;
    // Stopped as soon as it is more than announced or allowed.
    if (expected_ >= 0 && written_ + chunk.size() > expected_) {
        Stop(QStringLiteral("The download is larger than the %1 bytes the server announced.").arg(expected_));
        return;
    }
    if (written_ + chunk.size() > maxBytes_) {
        Stop(QStringLiteral("The download is larger than the %1 bytes an update may have.").arg(maxBytes_));
        return;
    }
    if (file_.write(chunk) != chunk.size()) {
        const QString error = QStringLiteral("The download cannot be written to %1: %2")
                                  .arg(file_.fileName(), file_.errorString());
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        Fail(error);
        return;
    }
    written_ += chunk.size();
    emit Work(written_, expected_);
}

void TUpdateDownloader::PackageDone()
{
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    reply->deleteLater();
    PackageData();
    if (!running_)
        return;
    emit WorkEnd();
    if (cancelled_ || reply->error() == QNetworkReply::OperationCanceledError) {
        cancelled_ = true;
        Fail(QStringLiteral("The download was cancelled."));
        return;
    }
    // An answered request names its status; only a transport failure has none.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && status != 200) {
        Fail(QStringLiteral("The update server answered the download with status %1.").arg(status));
        return;
    }
    if (reply->error() != QNetworkReply::NoError || status == 0) {
        Fail(QStringLiteral("The download failed: %1").arg(reply->errorString()));
        return;
    }
    if (expected_ >= 0 && written_ != expected_) {
        Fail(QStringLiteral("The download ended after %1 of %2 bytes.").arg(written_).arg(expected_));
        return;
    }
    if (!file_.flush()) {
        Fail(QStringLiteral("The download cannot be written to %1: %2").arg(file_.fileName(), file_.errorString()));
        return;
    }
    file_.close();

    QNetworkRequest request(signatureUrl_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->get(request);
    // Held to one byte more than a signature may have: a source sending
    // without end must not fill the memory before the abort comes.
    reply_->setReadBufferSize(MaxSignatureBytes + 1);
    connect(reply_, &QIODevice::readyRead, this, [this] {
        if (reply_ && reply_->bytesAvailable() > MaxSignatureBytes)
            reply_->abort();
    });
    connect(reply_, &QNetworkReply::finished, this, &TUpdateDownloader::SignatureDone);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this] { Arrived(); });
    signatureStalled_ = false;
    Arrived();
}

void TUpdateDownloader::SignatureDone()
{
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    reply->deleteLater();
    reply_ = nullptr;
    stall_.stop();
    if (cancelled_) {
        Fail(QStringLiteral("The download was cancelled."));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (signatureStalled_) {
        signatureError_ = QStringLiteral("The signature stalled: ") + StalledText();
    } else if (reply->error() == QNetworkReply::NoError && status == 200) {
        const QByteArray text = reply->read(MaxSignatureBytes + 1);
        if (text.size() <= MaxSignatureBytes)
            signature_ = text;
        else
            signatureError_ = QStringLiteral("The published signature is too large.");
    } else if (status != 0 && status != 200) {
        // Also when its page was too long to be read to the end.
        signatureError_ = QStringLiteral("The update server answered the signature with status %1.").arg(status);
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        signatureError_ = QStringLiteral("The published signature is too large.");
    } else {
        signatureError_ = reply->errorString();
    }
    running_ = false;
    emit Finished(true, QString());
}

void TUpdateDownloader::Stop(const QString& error)
{
    QNetworkReply* reply = reply_;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    Fail(error);
}

void TUpdateDownloader::Fail(const QString& error)
{
    stall_.stop();
    if (file_.isOpen())
        file_.close();
    // Nothing half-written stays behind to be mistaken for an installer.
    if (!file_.fileName().isEmpty())
        QFile::remove(file_.fileName());
    reply_ = nullptr;
    running_ = false;
    emit Finished(false, error);
}
