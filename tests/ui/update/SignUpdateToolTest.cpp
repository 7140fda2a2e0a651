// The publisher's signing tool, run as a publisher runs it, checked by the
// editor's own verification.
#include "update/UpdateSignature.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace updates;

namespace {

// Runs the signing executable as a separate process and feeds what it produces to the editor's own
// key reader and signature check. The order matters: the first run makes the key file and prints
// the public key line, which becomes a configuration file, and the second run signs a package with
// that key file. The resulting .sig is then verified as it stands and with its version altered,
// and last come runs that must fail.
struct ToolRun {
    int exitCode = -1;
    QByteArray out, err;
};

// A crash comes back as -1, so it can't pass for the exit code 0 of a good run. Both output
// streams are kept, as the key line is read from one and failures are explained with the other.
ToolRun signUpdate(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(SIGN_UPDATE_EXECUTABLE), arguments);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QByteArray readAll(const QString& file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace

TEST(SignUpdateTool, SignsTheVersionWithThePackageAndTheEditorVerifiesBoth)
{
    QTemporaryDir dir;
    const QString keyFile = dir.filePath("publisher.key");
    const ToolRun made = signUpdate({"--new-key", keyFile});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    // The key file holds the secret, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(keyFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    // The printed line is what the editor's configuration takes.
    const QString config = dir.filePath("editor.conf");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // key is read back.
    std::ofstream(config.toStdString()) << made.out.toStdString();
    QString why;
    const std::optional<QByteArray> key = ReadUpdatePublicKey(config.toStdString(), why);
    ASSERT_TRUE(key) << why.toStdString();

    const QString package = dir.filePath("CatalogueEditorSetup-1.3.0.run");
    {
        // The inner block closes the file, and so flushes it, before the tool reads it.
        QFile out(package);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("#!/bin/sh\necho installing\n").repeated(5000));
    }
    const ToolRun signedRun = signUpdate({"--version", "1.3", keyFile, package});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.err.toStdString();
    const QByteArray signature = readAll(package + ".sig");
    // The version was given as 1.3 and is written out as four numbers, the missing ones as 0.
    EXPECT_TRUE(signature.startsWith("version = 1.3.0.0\nsignature = ")) << signature.toStdString();

    const TSignatureCheck newer = VerifyFileSignature(package, signature, *key, {1, 2, 9, 40});
    EXPECT_TRUE(newer.Valid) << newer.Reason.toStdString();
    EXPECT_EQ(newer.Version, (TUpdateVersion{1, 3, 0, 0}));
    // The version already running is refused, though the signature is genuine.
    EXPECT_FALSE(VerifyFileSignature(package, signature, *key, {1, 3, 0, 0}).Valid);
    QByteArray relabelled = signature;
    relabelled.replace("version = 1.3.0.0", "version = 1.4.0.0");
    EXPECT_FALSE(VerifyFileSignature(package, relabelled, *key, {1, 2, 0, 0}).Valid);

    // Without a version, or with one that is not a version, nothing is signed.
    QFile::remove(package + ".sig");
    // 70000 has the right form but is above 65535, the largest number a version may hold. The
    // earlier .sig had to be removed first, or the check for a leftover file would find it.
    for (const QStringList& wrong : {QStringList{keyFile, package}, QStringList{"--version", "1.x", keyFile, package},
                                     QStringList{"--version", "1.2.3.4.5", keyFile, package},
                                     QStringList{"--version", "70000", keyFile, package}}) {
        EXPECT_NE(signUpdate(wrong).exitCode, 0) << wrong.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(package + ".sig")) << wrong.join(' ').toStdString();
    }
}
