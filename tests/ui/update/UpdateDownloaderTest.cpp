// The installer download against a hostile HTTP server on loopback: one
// that announces more than an update may have, one that sends more than it
// announced, one that sends without end, one that answers with a large
// error page, one that stops sending. Each is stopped early and leaves
// no file. A signature sent without end is stopped early too.
#include "update/UpdateDownloader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace {

// Answers every connection with the header text, then keeps sending
// 64 KiB chunks (chunked, when the header says so) until `limit` bytes of
// body went out or the client left.
class RawServer : public QObject {
public:
    RawServer(QByteArray header, bool chunked, qint64 limit) : header_(std::move(header)), chunked_(chunked), limit_(limit)
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = server_.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                request_ += socket->readAll();
                if (!request_.contains("\r\n\r\n") || started_)
                    return;
                started_ = true;
                socket->write(header_);
                Feed(socket);
            });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
                if (socket->bytesToWrite() == 0)
                    Feed(socket);
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/setup.run").arg(server_.serverPort())); }
    qint64 sent() const { return sent_.load(); }
    const QByteArray& request() const { return request_; }

private:
    void Feed(QTcpSocket* socket)
    {
        if (sent_ >= limit_ || socket->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray data(64 * 1024, 'x');
        if (chunked_)
            socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        else
            socket->write(data);
        sent_ += data.size();
    }

    QTcpServer server_;
    QByteArray header_;
    bool chunked_;
    qint64 limit_;
    QByteArray request_;
    bool started_ = false;
    std::atomic<qint64> sent_ = 0;
};

// A RawServer living in a thread of its own, so that it sends as fast as
// the client's side lets it, as a server elsewhere would.
class ThreadedRawServer {
public:
    ThreadedRawServer(QByteArray header, bool chunked, qint64 limit)
    {
        thread_.start();
        QMetaObject::invokeMethod(
            &context_, [&] { server_ = new RawServer(header, chunked, limit); }, Qt::BlockingQueuedConnection);
    }
    ~ThreadedRawServer()
    {
        QMetaObject::invokeMethod(&context_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    RawServer& server() { return *server_; }

private:
    QThread thread_;
    struct Context : QObject {
        explicit Context(QThread& thread) { moveToThread(&thread); }
    } context_{thread_};
    RawServer* server_ = nullptr;
};

} // namespace

TEST(UpdateDownloader, StopsADownloadLargerThanAnnouncedOrAllowed)
{
    constexpr qint64 Cap = 1024 * 1024;
    const struct {
        const char* what;
        QByteArray header;
        bool chunked;
        const char* error;
        qint64 mostWritten;
    } cases[] = {
        {"announced above the cap", "HTTP/1.1 200 OK\r\nContent-Length: 5242880\r\n\r\n", false,
         "more than the 1048576 bytes an update may have", 0},
        {"more than announced",
         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nTransfer-Encoding: chunked\r\n\r\n", true,
         "larger than the 100000 bytes the server announced", 100000},
        {"no size, without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true,
         "larger than the 1048576 bytes an update may have", Cap},
        {"an error page larger than what is read ahead",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 524288\r\n\r\n", false,
         "answered the download with status 500", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = dir.filePath("setup.run");
        RawServer server(c.header, c.chunked, 64 * Cap);
        TUpdateDownloader downloader;
        downloader.SetMaxBytes(Cap);
        qint64 mostReceived = 0;
        QObject::connect(&downloader, &TUpdateDownloader::Work, [&](qint64 received, qint64) {
            mostReceived = std::max(mostReceived, received);
        });
        QSignalSpy finished(&downloader, &TUpdateDownloader::Finished);
        downloader.Start(server.url(), QUrl(server.url().toString() + ".sig"), file);
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_FALSE(finished[0][0].toBool());
        EXPECT_TRUE(finished[0][1].toString().contains(c.error)) << finished[0][1].toString().toStdString();
        EXPECT_LE(mostReceived, c.mostWritten);
        // Far less than the server would send; what it sent beyond what
        // arrived sits in the system's socket buffers.
        EXPECT_LT(server.sent(), 32 * Cap) << "the transfer was stopped early";
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_TRUE(server.request().toLower().contains("accept-encoding: identity"));
    }
}

TEST(UpdateDownloader, StopsASignatureSentWithoutEnd)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("setup.run");
    RawServer package("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n", false, 64 * 1024);
    constexpr qint64 Endless = 256LL * 1024 * 1024;
    ThreadedRawServer signature("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, Endless);
    TUpdateDownloader downloader;
    QSignalSpy finished(&downloader, &TUpdateDownloader::Finished);
    downloader.Start(package.url(), signature.server().url(), file);
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
    EXPECT_TRUE(downloader.Signature().isEmpty());
    EXPECT_EQ(downloader.SignatureError().toStdString(), "The published signature is too large.");
    // Not read into memory: what the server got out beyond a signature's
    // size sits in the system's socket buffers.
    EXPECT_LT(signature.server().sent(), 32LL * 1024 * 1024) << "the signature was not stopped early";
}

TEST(UpdateDownloader, ASignatureErrorPageIsReportedByItsStatus)
{
    QTemporaryDir dir;
    RawServer package("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n", false, 64 * 1024);
    // An error page longer than a signature may be.
    RawServer signature("HTTP/1.1 404 Not Found\r\nContent-Length: 1048576\r\n\r\n", false, 1024 * 1024);
    TUpdateDownloader downloader;
    QSignalSpy finished(&downloader, &TUpdateDownloader::Finished);
    downloader.Start(package.url(), signature.url(), dir.filePath("setup.run"));
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(downloader.Signature().isEmpty());
    EXPECT_EQ(downloader.SignatureError().toStdString(), "The update server answered the signature with status 404.");
}

TEST(UpdateDownloader, FollowsARedirectButNotAnAnswerWithoutOne)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("setup.run");
    RawServer package("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n", false, 64 * 1024);
    RawServer noSignature("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, 0);
    {
        RawServer redirect("HTTP/1.1 302 Found\r\nLocation: " + package.url().toEncoded() +
                               "\r\nContent-Length: 0\r\n\r\n",
                           false, 0);
        TUpdateDownloader downloader;
        QSignalSpy finished(&downloader, &TUpdateDownloader::Finished);
        downloader.Start(redirect.url(), noSignature.url(), file);
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
        EXPECT_EQ(downloader.BytesWritten(), 64 * 1024);
    }
    {
        // A 3xx answer that names nowhere to go is the answer itself; its
        // page is longer than what is read ahead.
        RawServer choices("HTTP/1.1 300 Multiple Choices\r\nContent-Length: 524288\r\n\r\n", false, 512 * 1024);
        TUpdateDownloader downloader;
        QSignalSpy finished(&downloader, &TUpdateDownloader::Finished);
        downloader.Start(choices.url(), noSignature.url(), file);
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_FALSE(finished[0][0].toBool());
        EXPECT_TRUE(finished[0][1].toString().contains("answered the download with status 300"))
            << finished[0][1].toString().toStdString();
        EXPECT_FALSE(QFile::exists(file));
    }
}

// A server that stops sending part way, its connection still open: the
// download is given up once nothing arrived for the stall time, and leaves
// no file; a signature that stalls is reported as such.
TEST(UpdateDownloader, GivesUpATransferThatStalls)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("setup.run");
    {
        RawServer stalling("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", false, 64 * 1024);
        TUpdateDownloader downloader;
        downloader.SetStallTimeout(300);
        QSignalSpy finished(&downloader, &TUpdateDownloader::Finished);
        downloader.Start(stalling.url(), QUrl(stalling.url().toString() + ".sig"), file);
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_FALSE(finished[0][0].toBool());
        EXPECT_EQ(finished[0][1].toString().toStdString(), "The download stalled: nothing arrived for a second.");
        EXPECT_FALSE(downloader.Cancelled());
        EXPECT_FALSE(QFile::exists(file));
    }
    {
        RawServer package("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n", false, 64 * 1024);
        RawServer signature("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, 0);
        TUpdateDownloader downloader;
        downloader.SetStallTimeout(300);
        QSignalSpy finished(&downloader, &TUpdateDownloader::Finished);
        downloader.Start(package.url(), signature.url(), file);
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();
        EXPECT_EQ(downloader.BytesWritten(), 64 * 1024);
        EXPECT_TRUE(downloader.Signature().isEmpty());
        EXPECT_EQ(downloader.SignatureError().toStdString(), "The signature stalled: nothing arrived for a second.");
    }
}
