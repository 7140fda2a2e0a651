// The update check's decisions and the signature check, without a server.
#include "Ed25519TestKeys.h"

#include "update/UpdateLogic.h"
#include "update/UpdateSignature.h"

#include "util/StringFuncs.h"

#include "zrUpdates_Intf.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace updates;

// Calls the update functions directly with fixed inputs, mostly tables of cases, and compares the
// answers. The first group covers when a check is due, the texts shown, the installer's file name,
// download addresses and the remaining time. The second uses a fixture that writes a small
// installer and makes a new key pair for each test. Its tests sign with the helpers in testkeys
// and verify through the editor's code, against one fixed running version.
TEST(UpdateLogic, TheWeeklyCheckIsDueAfterSevenWholeDays)
{
    // A fixed moment keeps the cases independent of the real clock. 6 days 23 hours is one hour
    // short of the limit, while exactly 7 days is already due. A last check lying 7 days in the
    // future counts as due, or a clock put back would hold off the checks until that date came
    // round again.
    const QDateTime now(QDate(2009, 6, 10), QTime(12, 0));
    const struct {
        const char* what;
        double last;
        bool due;
    } cases[] = {
        {"never", 0, true},
        {"6 days 23 hours ago", LocalDays(now.addSecs(-(6 * 86400 + 23 * 3600))), false},
        {"7 days ago", LocalDays(now.addDays(-7)), true},
        {"a minute ago", LocalDays(now.addSecs(-60)), false},
        {"7 days ahead (a clock put back)", LocalDays(now.addDays(7)), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsCheckDue(c.last, LocalDays(now)), c.due) << c.what;
}

TEST(UpdateLogic, LocalDaysCountFrom30December1899)
{
    EXPECT_DOUBLE_EQ(LocalDays(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    // The whole part counts days and the fraction is the time of day: 18:00 is 18/24, or .75.
    EXPECT_DOUBLE_EQ(LocalDays(QDateTime(QDate(2008, 3, 7), QTime(18, 0))), 39514.75);
    EXPECT_EQ(FromLocalDays(39514.75), QDateTime(QDate(2008, 3, 7), QTime(18, 0)));
}

TEST(UpdateLogic, TheVersionTextLeavesOutTheBuild)
{
    // The build of 45 must not show up in the text. A null version gives zeros instead of failing.
    zrVersion v;
    v.setMajor(3);
    v.setMinor(3);
    v.setRelease(0);
    v.setBuild(45);
    EXPECT_EQ(VersionText(&v), "3.3.0");
    EXPECT_EQ(VersionText(nullptr), "0.0.0");
}

TEST(UpdateLogic, TheUpdateSentenceMentionsTheNotesOnlyWhenThereAreSome)
{
    EXPECT_EQ(UpdatesLabelText("3.3.0", true),
              "There are updates available for your application.  The latest version available is 3.3.0.  You can "
              "review the changes in recent versions below.\n\nClick the Next button below to download the latest "
              "updates.");
    EXPECT_EQ(UpdatesLabelText("3.3.0", false),
              "There are updates available for your application.  The latest version available is 3.3.0.\n\nClick "
              "the Next button below to download the latest updates.");
}

TEST(UpdateLogic, TheInstallerIsAlwaysNamedSetupInTheUpdatesFolder)
{
    // Only the suffix is taken from the address, so its directories and base name can't steer
    // where the file lands. A query is cut off first, which leaves .gz and not .bat. A suffix with
    // other characters in it, such as an escaped slash or a semicolon, is dropped altogether.
    const struct {
        const char* url;
        const char* file;
    } cases[] = {
        {"http://host/updates/setup_330.exe", "/c/Updates/setup.exe"},
        {"/updates/CatalogueEditorSetup-1.2.3.45.run", "/c/Updates/setup.run"},
        {"/updates/installer", "/c/Updates/setup"},
        {"/updates/../../../etc/cron.d/evil.sh", "/c/Updates/setup.sh"},
        {"/updates/setup.exe%2F..%2F..%2Fx", "/c/Updates/setup"},
        {"/updates/a.tar.gz?name=x.bat", "/c/Updates/setup.gz"},
        {"/updates/a.exe;rm -rf", "/c/Updates/setup"},
        {"/updates/.hidden", "/c/Updates/setup.hidden"},
        {"", "/c/Updates/setup"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetupFileName("/c/Updates/", c.url), c.file) << c.url;
}

TEST(UpdateLogic, DownloadAddressesResolveAgainstTheServerOrAreRefused)
{
    // The server address has a path of its own, /BIN. An answer starting with a slash replaces
    // that path and keeps the host and port.
    const QString server = "http://127.0.0.1:8099/BIN";
    const struct {
        const char* answer;
        const char* resolved; // empty: refused
    } cases[] = {
        {"/updates/setup.run", "http://127.0.0.1:8099/updates/setup.run"},
        {"https://downloads.example/v3/setup.exe", "https://downloads.example/v3/setup.exe"},
        {"ftp://downloads.example/setup.exe", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
        {"   ", ""},
    };
    // A refusal must also fill in the reason; blank answers and schemes other than http and https
    // are refused.
    for (const auto& c : cases) {
        QString why;
        const auto url = ResolveDownloadUrl(server, c.answer, why);
        if (*c.resolved) {
            ASSERT_TRUE(url.has_value()) << c.answer << ": " << why.toStdString();
            EXPECT_EQ(url->toString(), c.resolved);
        } else {
            EXPECT_FALSE(url.has_value()) << c.answer;
            EXPECT_FALSE(why.isEmpty()) << c.answer;
        }
    }
    QString why;
    // Here the server is a library's path and not a web address, so there is nothing to resolve a
    // relative answer against.
    EXPECT_FALSE(ResolveDownloadUrl("/usr/lib/catalogue-service.so", "/updates/setup.run", why).has_value());
    EXPECT_EQ(SignatureUrl(QUrl("http://h/updates/setup.run")).toString(), "http://h/updates/setup.run.sig");
}

TEST(UpdateLogic, TheRemainingTimeFollowsTheRateSoFar)
{
    // 30 seconds in with a quarter received.
    const auto remaining = EstimateRemainingMs(30000, 250, 1000);
    // A quarter took 30 seconds, so the other three quarters take 30000 * 750 / 250 = 90000 ms.
    ASSERT_TRUE(remaining.has_value());
    EXPECT_EQ(*remaining, 90000);
    EXPECT_EQ(FormatRemaining(QString::fromStdString(FormatElapsedTime(*remaining))),
              "Estimated time remaining: 1 minute, 30 seconds");
    // The plain estimate is 10 * 1 / 999, far below a millisecond, and is raised to 1000.
    EXPECT_EQ(EstimateRemainingMs(10, 999, 1000), 1000) << "at least one second";
    // With nothing received there is no rate to divide by, and a total of -1 means the size is
    // unknown. Both give no estimate.
    EXPECT_FALSE(EstimateRemainingMs(1000, 0, 1000).has_value());
    EXPECT_FALSE(EstimateRemainingMs(1000, 10, -1).has_value());
    EXPECT_EQ(FormatRemaining(""), "Estimated time remaining: unknown");
}

// ---- signatures

class Signatures : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. The file is closed when out goes out
    // of scope, so the tests find all 26000 bytes on disk.
    void SetUp() override
    {
        keys = testkeys::generate();
        ASSERT_EQ(keys.pub.size(), 32);
        file = dir.filePath("setup.run");
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        content = QByteArray("#!/bin/sh\necho installing\n").repeated(1000);
        out.write(content);
    }
    // The package is a parameter, so a test can sign bytes that differ from those in the file. The
    // default version is newer than Running, which leaves the signature as the only ground for
    // refusal.
    QByteArray signatureText(const QByteArray& package, const char* version = "3.3.0.0") const
    {
        return testkeys::signatureFile(package, version, keys);
    }
    static constexpr TUpdateVersion Running{3, 2, 1, 7};

    QTemporaryDir dir;
    testkeys::KeyPair keys;
    QString file;
    QByteArray content;
};

TEST_F(Signatures, OnlyTheSignatureOfThisFileByThisKeyPasses)
{
    const QByteArray good = signatureText(content);
    const TSignatureCheck passed = VerifyFileSignature(file, good, keys.pub, Running);
    EXPECT_TRUE(passed.Valid) << passed.Reason.toStdString();
    EXPECT_EQ(passed.Version, (TUpdateVersion{3, 3, 0, 0}));

    const testkeys::KeyPair other = testkeys::generate();
    QByteArray tampered = content;
    tampered[10] = 'X';
    const QByteArray signatureLine = good.split('\n')[1];
    // The search stops at the first equals sign, the one after the name, because Base64 may end in
    // equals signs of its own.
    QByteArray flipped = QByteArray::fromBase64(signatureLine.mid(signatureLine.indexOf('=') + 1).trimmed());
    // One changed bit keeps the length and the Base64 form right, so only the cryptographic check
    // can notice it.
    flipped[5] = char(flipped[5] ^ 1);
    QByteArray relabelled = good;
    relabelled.replace("version = 3.3.0.0", "version = 9.0.0.0");
    // Each row spoils one thing. The bare signature is made with the right key, but over the
    // digest without the version text. The row cut to 60 bytes keeps the 18 of the version line,
    // the 12 of "signature = " and just 30 Base64 characters.
    const struct {
        const char* what;
        QByteArray signature;
        QByteArray key;
    } refused[] = {
        {"another file's signature", signatureText(tampered), keys.pub},
        {"another key", good, other.pub},
        {"a changed signature", "version = 3.3.0.0\nsignature = " + flipped.toBase64() + "\n", keys.pub},
        {"another version written beside the signature", relabelled, keys.pub},
        {"no signature", "", keys.pub},
        {"not Base64", "version = 3.3.0.0\nsignature = @@@not base64@@@\n", keys.pub},
        {"no version", good.split('\n')[1], keys.pub},
        {"a bare signature of the digest alone",
         testkeys::sign(QCryptographicHash::hash(content, QCryptographicHash::Sha512), keys).toBase64(), keys.pub},
        {"too short", good.left(60), keys.pub},
        {"no key", good, QByteArray()},
    };
    for (const auto& c : refused) {
        const TSignatureCheck check = VerifyFileSignature(file, c.signature, c.key, Running);
        EXPECT_FALSE(check.Valid) << c.what;
        EXPECT_FALSE(check.Reason.isEmpty()) << c.what;
    }
    EXPECT_FALSE(VerifyFileSignature(dir.filePath("missing.run"), good, keys.pub, Running).Valid);
}

TEST_F(Signatures, OnlyAVersionNewerThanTheRunningOnePasses)
{
    const struct {
        const char* signedVersion;
        bool passes;
    } cases[] = {
        {"3.2.1.8", true},  {"3.2.2.0", true},  {"4.0.0.0", true},  {"3.10.0.0", true},
        {"3.2.1.7", false}, {"3.2.1.0", false}, {"3.1.9.99", false}, {"2.99.99.99", false},
    };
    for (const auto& c : cases) {
        const TSignatureCheck check = VerifyFileSignature(file, signatureText(content, c.signedVersion), keys.pub, Running);
        EXPECT_EQ(check.Valid, c.passes) << c.signedVersion;
        // These signatures are genuine, so the reason has to name the version and not the
        // signature.
        if (!c.passes) {
            EXPECT_TRUE(check.Reason.contains("not newer than the running version 3.2.1.7")) << check.Reason.toStdString();
        }
    }
}

TEST(UpdateVersions, AreOneToFourNumbers)
{
    // Missing numbers on the right become 0, and spaces around the text are ignored.
    EXPECT_EQ(ParseUpdateVersion("1.3"), (TUpdateVersion{1, 3, 0, 0}));
    EXPECT_EQ(ParseUpdateVersion(" 1.3.0.45 "), (TUpdateVersion{1, 3, 0, 45}));
    EXPECT_EQ(ParseUpdateVersion("65535"), (TUpdateVersion{65535, 0, 0, 0}));
    // 65536 is one past the largest number allowed. Empty parts are refused and not read as 0.
    for (const char* wrong : {"", "1.", ".1", "1.2.3.4.5", "1.x", "65536", "-1", "1..2"})
        EXPECT_FALSE(ParseUpdateVersion(wrong)) << wrong;
    EXPECT_EQ(UpdateVersionText({1, 3, 0, 45}), "1.3.0.45");
}

TEST_F(Signatures, InstallersOfSeveralMegabytesVerify)
{
    // Far beyond what one signing expression can hold.
    QByteArray large = QByteArray("0123456789abcdef").repeated(3 * 1024 * 1024 / 16);
    large[large.size() / 2] = 'Z';
    const QString path = dir.filePath("large.run");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(large), large.size());
    // Buffered bytes must reach the disk before the file is verified through its path.
    out.close();
    EXPECT_TRUE(VerifyFileSignature(path, signatureText(large), keys.pub, Running).Valid);
    // Only the last of the 3145728 bytes differs between the signed content and the file, so the
    // check fails to notice unless it reads to the very end.
    QByteArray changed = large;
    changed[changed.size() - 1] = '!';
    EXPECT_FALSE(VerifyFileSignature(path, signatureText(changed), keys.pub, Running).Valid);
}

TEST_F(Signatures, ThePublicKeyIsReadFromTheConfigurationFile)
{
    const std::string path = dir.filePath("editor.conf").toStdString();
    // The key counts only if it decodes to 32 bytes. AAAA gives 3. The 64 hex digits are valid
    // Base64 as well, but decode to 48 bytes, so a key written in hex is refused by its length.
    const struct {
        std::string text;
        bool found;
    } cases[] = {
        {"envelope-password = x\nupdate-public-key = " + keys.pub.toBase64().toStdString() + "\n", true},
        {"# update-public-key = " + keys.pub.toBase64().toStdString() + "\n", false},
        {"update-public-key =\n", false},
        {"update-public-key = AAAA\n", false},
        {"update-public-key = " + keys.pub.toHex().toStdString() + "\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Each round overwrites the file, and the temporary stream closes it before it is read.
        std::ofstream(path) << c.text;
        QString why;
        const auto key = ReadUpdatePublicKey(path, why);
        EXPECT_EQ(key.has_value(), c.found) << c.text;
        if (key)
            EXPECT_EQ(*key, keys.pub);
        else
            EXPECT_FALSE(why.isEmpty()) << c.text;
    }
    QString why;
    // A configuration file that doesn't exist gives no key, just like one without the line.
    EXPECT_FALSE(ReadUpdatePublicKey(dir.filePath("none.conf").toStdString(), why).has_value());
}
