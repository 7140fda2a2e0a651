// The settings store: first reads come from the registry and are
// remembered, every write reaches the file at once, a failure to write is
// told once, and odd registry data never gets in the way.
#include "FullDisk.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

class SettingsTest : public testing::Test {
protected:
    // The store as the program makes it: the user's own registry (here the
    // file the environment names) and the program key.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        oldRegistry = qgetenv("CATALOGUE_EDITOR_REGISTRY");
        qputenv("CATALOGUE_EDITOR_REGISTRY", file().toLocal8Bit());
    }
    void TearDown() override { qputenv("CATALOGUE_EDITOR_REGISTRY", oldRegistry); }

    QString file() const { return dir.filePath(QStringLiteral("registry.ini")); }

    static std::unique_ptr<TqlbSettings> makeStore(const QString& rootKey = QString())
    {
        auto store = std::make_unique<TqlbSettings>();
        store->SetRootKey(rootKey);
        store->SetKeyPath(ProgramRegistryKey());
        return store;
    }

    // The program key, opened (and made) for looking or preparing.
    static std::unique_ptr<RegistryStore> programKey(const QString& file = QString())
    {
        auto reg = std::make_unique<RegistryStore>(file);
        EXPECT_TRUE(reg->openKey(ProgramRegistryKey(), true));
        return reg;
    }

    QTemporaryDir dir;
    QByteArray oldRegistry;
};

} // namespace

TEST_F(SettingsTest, WithoutTheKeyReadsGiveDefaultsAndOnlyWritesAreSaved)
{
    auto store = makeStore();
    EXPECT_EQ(store->ReadInteger(QStringLiteral("ProductHeight"), 326), 326);
    EXPECT_TRUE(store->ReadBoolean(QStringLiteral("StatusBar"), true));
    EXPECT_EQ(store->Count(), 0) << "a default from a missing key is not remembered";
    EXPECT_FALSE(QFile::exists(file()));

    store->WriteString(QStringLiteral("LastUser"), QStringLiteral("alice"));
    store.reset();

    const auto reg = programKey();
    EXPECT_EQ(reg->valueNames(), QStringList{QStringLiteral("LastUser")});
    EXPECT_EQ(reg->readString(QStringLiteral("LastUser")), QStringLiteral("alice"));
}

TEST_F(SettingsTest, WritesReachTheFileAtOnceAndReplaceItWhole)
{
    auto store = makeStore();
    store->WriteString(QStringLiteral("LastUser"), QStringLiteral("alice"));
    // A run killed now keeps what it wrote: the bytes are on disk already.
    QFile written(file());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("alice"));
    written.close();
    EXPECT_EQ(store->PendingCount(), 0);

    // The file is replaced, never rewritten in place: a second name for the
    // old file still shows the old content in full.
    const QString before = dir.filePath(QStringLiteral("before.ini"));
    ASSERT_EQ(::link(qPrintable(file()), qPrintable(before)), 0);
    store->WriteString(QStringLiteral("LastUser"), QStringLiteral("bob"));
    RegistryStore old(before);
    ASSERT_TRUE(old.openKey(ProgramRegistryKey(), false));
    EXPECT_EQ(old.readString(QStringLiteral("LastUser")), QStringLiteral("alice"));
    const QString copy = dir.filePath(QStringLiteral("after.ini"));
    ASSERT_TRUE(QFile::copy(file(), copy));
    RegistryStore now(copy);
    ASSERT_TRUE(now.openKey(ProgramRegistryKey(), false));
    EXPECT_EQ(now.readString(QStringLiteral("LastUser")), QStringLiteral("bob"));
}

// Writes that belong together are stored in one write of the file, when
// the outermost batch ends; meanwhile they are read back as written.
TEST_F(SettingsTest, ABatchStoresItsWritesTogetherWhenTheOutermostEnds)
{
    auto store = makeStore();
    {
        TqlbSettings::Batch outer(*store);
        store->WriteString(QStringLiteral("LastUser"), QStringLiteral("alice"));
        {
            TqlbSettings::Batch inner(*store);
            store->WriteInteger(QStringLiteral("LastCategory"), 3);
        }
        EXPECT_FALSE(QFile::exists(file())) << "an inner batch stored the writes";
        EXPECT_EQ(store->PendingCount(), 2);
        EXPECT_EQ(store->ReadInteger(QStringLiteral("LastCategory"), -1), 3);
    }
    EXPECT_EQ(store->PendingCount(), 0);
    const auto reg = programKey();
    EXPECT_EQ(reg->readString(QStringLiteral("LastUser")), QStringLiteral("alice"));
    EXPECT_EQ(reg->readInteger(QStringLiteral("LastCategory")), 3);

    // Past the batch, writes go through at once again.
    store->WriteBoolean(QStringLiteral("StatusBar"), false);
    EXPECT_EQ(store->PendingCount(), 0);
    EXPECT_FALSE(programKey()->readBool(QStringLiteral("StatusBar")));
}

// Another key's values (a login's stored user) join the batch's one write
// of the file; outside a batch, and without a key path of its own, the
// store writes them at once.
TEST_F(SettingsTest, AnotherKeysWritesJoinTheBatch)
{
    const QStringList user = UserRegistryKey(QStringLiteral("alice"));
    const auto writeToken = [](const QString& token) {
        return [token](RegistryStore& reg) { reg.writeString(QStringLiteral("DeviceToken"), token); };
    };
    const auto storedToken = [&] {
        RegistryStore reg;
        return reg.openKey(user, false) ? reg.readString(QStringLiteral("DeviceToken")) : QString();
    };
    auto store = makeStore();
    {
        TqlbSettings::Batch batch(*store);
        store->WriteKey(user, writeToken(QStringLiteral("t1")));
        store->WriteString(QStringLiteral("LastUser"), QStringLiteral("alice"));
        EXPECT_FALSE(QFile::exists(file())) << "the other key was written before the batch ended";
    }
    EXPECT_EQ(storedToken(), QStringLiteral("t1"));
    EXPECT_EQ(programKey()->readString(QStringLiteral("LastUser")), QStringLiteral("alice"));

    store->WriteKey(user, writeToken(QStringLiteral("t2")));
    EXPECT_EQ(storedToken(), QStringLiteral("t2"));

    TqlbSettings keyless;
    keyless.WriteKey(user, writeToken(QStringLiteral("t3")));
    EXPECT_EQ(storedToken(), QStringLiteral("t3"));
}

TEST_F(SettingsTest, FirstReadIsRememberedAndReadingWritesNothing)
{
    programKey()->writeInteger(QStringLiteral("ProductHeight"), 300);

    auto store = makeStore();
    EXPECT_EQ(store->ReadInteger(QStringLiteral("ProductHeight"), 326), 300);
    programKey()->writeInteger(QStringLiteral("ProductHeight"), 400); // someone else, meanwhile
    EXPECT_EQ(store->ReadInteger(QStringLiteral("ProductHeight"), 326), 300);
    EXPECT_TRUE(store->ReadBoolean(QStringLiteral("StatusBar"), true)); // missing value: the default
    EXPECT_FALSE(store->ReadBoolean(QStringLiteral("StatusBar"), false)); // whatever default is asked for
    EXPECT_EQ(store->ReadString(QStringLiteral("InterfaceSkin"), QStringLiteral("Caramel")), QStringLiteral("Caramel"));
    store.reset();

    // Only values the program chose are ever stored.
    const auto reg = programKey();
    EXPECT_EQ(reg->readInteger(QStringLiteral("ProductHeight")), 400);
    EXPECT_FALSE(reg->valueExists(QStringLiteral("StatusBar")));
    EXPECT_FALSE(reg->valueExists(QStringLiteral("InterfaceSkin")));
}

TEST_F(SettingsTest, ValueOfAnotherTypeReadsAsDefaultAndIsLeftAsItIs)
{
    using Prepare = std::function<void(RegistryStore&, const QString&)>;
    using Read = std::function<void(TqlbSettings&, const QString&)>;
    const struct {
        const char* what;
        Prepare prepare;
        Read read; // expects the default
        RegistryDataType stored;
    } cases[] = {
        {"float stored as an integer", [](RegistryStore& r, const QString& n) { r.writeInteger(n, 3); },
            [](TqlbSettings& s, const QString& n) { EXPECT_EQ(s.ReadFloat(n, 1.5), 1.5); }, RegistryDataType::Integer},
        {"float stored as 4 bytes", [](RegistryStore& r, const QString& n) { r.writeBinary(n, QByteArray(4, '\1')); },
            [](TqlbSettings& s, const QString& n) { EXPECT_EQ(s.ReadFloat(n, 1.5), 1.5); }, RegistryDataType::Binary},
        {"integer stored as a string", [](RegistryStore& r, const QString& n) { r.writeString(n, QStringLiteral("7")); },
            [](TqlbSettings& s, const QString& n) { EXPECT_EQ(s.ReadInteger(n, -1), -1); }, RegistryDataType::String},
        {"integer stored as a double",
            [](RegistryStore& r, const QString& n) { r.writeFloat(n, 7.0); },
            [](TqlbSettings& s, const QString& n) { EXPECT_EQ(s.ReadInteger(n, -1), -1); }, RegistryDataType::Binary},
        {"Boolean stored as a string", [](RegistryStore& r, const QString& n) { r.writeString(n, QStringLiteral("1")); },
            [](TqlbSettings& s, const QString& n) { EXPECT_FALSE(s.ReadBoolean(n, false)); }, RegistryDataType::String},
        {"string stored as an integer", [](RegistryStore& r, const QString& n) { r.writeInteger(n, 5); },
            [](TqlbSettings& s, const QString& n) { EXPECT_EQ(s.ReadString(n, QStringLiteral("d")), QStringLiteral("d")); },
            RegistryDataType::Integer},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("Setting%1").arg(++row);
        c.prepare(*programKey(), name);
        auto store = makeStore();
        c.read(*store, name);
        c.read(*store, name); // remembered as no value
        store.reset();
        EXPECT_EQ(programKey()->dataType(name), c.stored);
    }
}

TEST_F(SettingsTest, BooleansAreZeroOrOneAndAnyNonZeroIsTrue)
{
    {
        const auto reg = programKey();
        reg->writeInteger(QStringLiteral("Details"), 7);
        reg->writeInteger(QStringLiteral("StatusBar"), 0);
    }
    auto store = makeStore();
    EXPECT_TRUE(store->ReadBoolean(QStringLiteral("Details"), false));
    EXPECT_FALSE(store->ReadBoolean(QStringLiteral("StatusBar"), true));
    store->WriteBoolean(QStringLiteral("AdvancedBars"), true);
    store.reset();

    const auto reg = programKey();
    EXPECT_EQ(reg->readInteger(QStringLiteral("Details")), 7); // only read
    EXPECT_EQ(reg->readInteger(QStringLiteral("StatusBar")), 0);
    EXPECT_EQ(reg->readInteger(QStringLiteral("AdvancedBars")), 1);
}

TEST_F(SettingsTest, DoublesAreEightByteBinaryValues)
{
    const double when = 45000.25; // 2023-03-15 06:00 as days since 1899-12-30
    auto store = makeStore();
    store->WriteFloat(QStringLiteral("LastUpdateCheck"), when);
    store.reset();

    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &when, 8); // this machine is little-endian, as the format
    EXPECT_EQ(programKey()->readBinary(QStringLiteral("LastUpdateCheck")), bytes);
    EXPECT_EQ(makeStore()->ReadFloat(QStringLiteral("LastUpdateCheck"), 0), when);
}

TEST_F(SettingsTest, OneNameIsOneSettingAndTheLastWriteDecidesItsType)
{
    // Read as a number, then written as text: the text is what the next
    // run reads, never the number that was only read.
    programKey()->writeInteger(QStringLiteral("LastCategory"), 5);
    auto store = makeStore();
    EXPECT_EQ(store->ReadInteger(QStringLiteral("LastCategory"), -1), 5);
    store->WriteString(QStringLiteral("LastCategory"), QStringLiteral("Car Audio"));
    EXPECT_EQ(store->Count(), 1);
    EXPECT_EQ(store->ReadInteger(QStringLiteral("LastCategory"), -1), -1) << "text read as a number";
    EXPECT_EQ(store->ReadString(QStringLiteral("lastcategory"), QString()), QStringLiteral("Car Audio"));
    store.reset();
    EXPECT_EQ(programKey()->dataType(QStringLiteral("LastCategory")), RegistryDataType::String);
    EXPECT_EQ(makeStore()->ReadString(QStringLiteral("LastCategory"), QString()), QStringLiteral("Car Audio"));

    // Written as text, then as a number: the number, in its own type.
    store = makeStore();
    store->WriteString(QStringLiteral("ProductHeight"), QStringLiteral("tall"));
    store->WriteInteger(QStringLiteral("ProductHeight"), 310);
    EXPECT_EQ(store->ReadString(QStringLiteral("ProductHeight"), QStringLiteral("d")), QStringLiteral("d"));
    store.reset();
    EXPECT_EQ(programKey()->readInteger(QStringLiteral("ProductHeight")), 310);
}

TEST_F(SettingsTest, NamesIgnoreLetterCaseButNotBlanks)
{
    programKey()->writeInteger(QStringLiteral("ProductHeight"), 300);
    auto store = makeStore();
    store->WriteInteger(QStringLiteral("ProductHeight"), 500); // before any read: the registry is not asked
    EXPECT_EQ(store->ReadInteger(QStringLiteral("productheight"), 0), 500);
    EXPECT_EQ(store->ReadInteger(QStringLiteral(" ProductHeight"), 0), 0) << "a leading blank is another name";
    EXPECT_EQ(store->Count(), 2);

    const struct {
        std::function<void()> call;
        const char* message;
    } blanks[] = {
        {[&] { store->ReadBoolean(QStringLiteral("   "), false); }, "No BooleanSetting name specified."},
        {[&] { store->WriteBoolean(QString(), false); }, "No BooleanSetting name specified."},
        {[&] { store->ReadInteger(QStringLiteral("\t"), 0); }, "No IntegerSetting name specified."},
        {[&] { store->WriteInteger(QStringLiteral(" "), 0); }, "No IntegerSetting name specified."},
        {[&] { store->ReadFloat(QStringLiteral(" "), 0); }, "No DoubleSetting name specified."},
        {[&] { store->WriteFloat(QStringLiteral(" "), 0); }, "No FloatSetting name specified."},
        {[&] { store->ReadString(QStringLiteral(" "), QString()); }, "No StringSetting name specified."},
        {[&] { store->WriteString(QStringLiteral(" "), QString()); }, "No StringSetting name specified."},
    };
    for (const auto& b : blanks) {
        try {
            b.call();
            ADD_FAILURE() << "no error for: " << b.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
    EXPECT_EQ(store->Count(), 2);
}

TEST_F(SettingsTest, UserAndPositionKeysLiveBesideTheSettings)
{
    const QString user = QStringLiteral("Zoë O'Brien, Jr. (sales)");
    {
        RegistryStore reg;
        ASSERT_TRUE(reg.openKey(UserRegistryKey(user), true));
        reg.writeString(QStringLiteral("Password"), QStringLiteral("enciphered"));
        reg.writeBool(QStringLiteral("SavePassword"), true);
        ASSERT_TRUE(reg.openKey(PositionRegistryKey() + QStringLiteral("Main"), true));
        reg.writeInteger(QStringLiteral("Top"), 10);
    }
    auto store = makeStore();
    store->WriteString(QStringLiteral("LastUser"), user);
    store->WriteString(QStringLiteral("Users"), QStringLiteral("a value, not the key"));
    store.reset();

    // Read back from disk, as the next run would.
    const QString copy = dir.filePath(QStringLiteral("next-run.ini"));
    ASSERT_TRUE(QFile::copy(file(), copy));
    RegistryStore reg(copy);
    ASSERT_TRUE(reg.openKey(ProgramRegistryKey(), false));
    QStringList keys = reg.keyNames();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Position"), QStringLiteral("Users")}));
    EXPECT_EQ(reg.readString(QStringLiteral("Users")), QStringLiteral("a value, not the key"));
    ASSERT_TRUE(reg.openKey(UsersRegistryKey(), false));
    EXPECT_EQ(reg.keyNames(), QStringList{user});
    ASSERT_TRUE(reg.openKey(UserRegistryKey(user), false));
    EXPECT_EQ(reg.readString(QStringLiteral("Password")), QStringLiteral("enciphered"));
    EXPECT_TRUE(reg.readBool(QStringLiteral("SavePassword")));

    auto next = makeStore(copy);
    EXPECT_EQ(next->ReadString(QStringLiteral("LastUser"), QString()), user);
}

TEST_F(SettingsTest, NothingIsSavedWithoutAKeyPath)
{
    TqlbSettings store;
    store.SetKeyPath(QStringLiteral("  "));
    store.WriteBoolean(QStringLiteral("StatusBar"), false);
    EXPECT_FALSE(store.ReadBoolean(QStringLiteral("StatusBar"), true));
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsToldOnceAndTheValuesWaitForTheNextWrite)
{
    // A file standing where the registry's folder should be.
    const QString folder = dir.filePath(QStringLiteral("settings"));
    {
        QFile f(folder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto store = makeStore(folder + QStringLiteral("/registry.ini"));
    QStringList told;
    store->SetWriteFailureHandler([&](const QString& reason) { told << reason; });
    EXPECT_EQ(store->ReadInteger(QStringLiteral("LastCategory"), -1), -1);
    store->WriteInteger(QStringLiteral("LastCategory"), 3);
    store->WriteString(QStringLiteral("LastUser"), QStringLiteral("alice"));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("registry.ini"))) << told[0].toStdString();
    // The run goes on with what it chose.
    EXPECT_EQ(store->ReadInteger(QStringLiteral("LastCategory"), -1), 3);
    EXPECT_EQ(store->PendingCount(), 2);
    EXPECT_THROW(store->Save(), RegistryError);

    // Once the folder can be made, the next write stores everything pending.
    ASSERT_TRUE(QFile::remove(folder));
    store->WriteBoolean(QStringLiteral("StatusBar"), false);
    EXPECT_EQ(store->PendingCount(), 0);
    EXPECT_EQ(told.size(), 1);
    const auto reg = programKey(folder + QStringLiteral("/registry.ini"));
    EXPECT_EQ(reg->readInteger(QStringLiteral("LastCategory")), 3);
    EXPECT_EQ(reg->readString(QStringLiteral("LastUser")), QStringLiteral("alice"));
    EXPECT_FALSE(reg->readBool(QStringLiteral("StatusBar")));

    // Going away with values that cannot be stored raises nothing.
    {
        QFile f(folder);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    auto blocked = makeStore(folder + QStringLiteral("/registry.ini"));
    blocked->WriteInteger(QStringLiteral("LastCategory"), 4);
    EXPECT_NO_THROW(blocked.reset());
}

// A disk that cannot hold the new file: the write fails only when the file
// is closed, which the settings file's writer takes for success; the last
// file stays whole, the failure is told and the values wait.
TEST_F(SettingsTest, ADiskTooFullForTheNewFileKeepsTheLastOneAndTellsIt)
{
    auto store = makeStore();
    QStringList told;
    store->SetWriteFailureHandler([&](const QString& reason) { told << reason; });
    store->WriteString(QStringLiteral("LastUser"), QStringLiteral("alice"));
    store->WriteString(QStringLiteral("InterfaceSkin"), QStringLiteral("Caramel"));
    store->WriteBoolean(QStringLiteral("StatusBar"), false);
    QFile stored(file());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();

    {
        FullDisk full(rlim_t(before.size()) + 50);
        store->WriteString(QStringLiteral("Notes"), QString(2000, QLatin1Char('x')));
    }
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(store->PendingCount(), 1);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), before);
    stored.close();

    // Not even the last file can be put back: told all the same, and the
    // next write that can be made stores everything.
    {
        FullDisk full(10);
        store->WriteString(QStringLiteral("LastUser"), QStringLiteral("bob"));
        EXPECT_EQ(store->PendingCount(), 2);
    }
    store->WriteInteger(QStringLiteral("LastCategory"), 3);
    EXPECT_EQ(store->PendingCount(), 0);
    EXPECT_EQ(told.size(), 1);
    const auto reg = programKey();
    EXPECT_EQ(reg->readString(QStringLiteral("Notes")), QString(2000, QLatin1Char('x')));
    EXPECT_EQ(reg->readString(QStringLiteral("LastUser")), QStringLiteral("bob"));
    EXPECT_EQ(reg->readString(QStringLiteral("InterfaceSkin")), QStringLiteral("Caramel"));
    EXPECT_FALSE(reg->readBool(QStringLiteral("StatusBar")));
    EXPECT_EQ(reg->readInteger(QStringLiteral("LastCategory")), 3);
}

// A settings file far larger than the program writes is neither read (it
// would be read whole at every look-up) nor replaced: the defaults serve
// and the user is told that the settings cannot be saved.
TEST_F(SettingsTest, AFileFarLargerThanTheProgramWritesIsLeftAlone)
{
    makeStore()->WriteString(QStringLiteral("LastUser"), QStringLiteral("alice"));
    {
        QFile grown(file());
        ASSERT_TRUE(grown.open(QIODevice::Append));
        const QByteArray line = "k=" + QByteArray(1000, 'x') + "\n";
        grown.write("[Junk]\n");
        for (int i = 0; i < 5000; ++i)
            grown.write(line);
    }
    const qint64 size = QFileInfo(file()).size();

    auto store = makeStore();
    QStringList told;
    store->SetWriteFailureHandler([&](const QString& reason) { told << reason; });
    EXPECT_EQ(store->ReadString(QStringLiteral("LastUser"), QStringLiteral("none")), QStringLiteral("none"));
    store->WriteInteger(QStringLiteral("LastCategory"), 3);
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(store->PendingCount(), 1);
    store.reset();
    EXPECT_EQ(QFileInfo(file()).size(), size);
}

TEST_F(SettingsTest, ProgramSettingsRoundTrip)
{
    auto store = makeStore();
    EXPECT_EQ(settings::Read(*store, settings::LastCategory), -1);
    EXPECT_EQ(settings::Read(*store, settings::InterfaceSkin), QStringLiteral("Caramel"));
    EXPECT_TRUE(settings::Read(*store, settings::SpellCheckAsYouType));
    settings::Write(*store, settings::LastCategory, 12);
    settings::Write(*store, settings::LastUpdateCheck, 45000.5);
    store->WriteBoolean(settings::YearSettingName(settings::ChristmasDefaulted, 2025), true);
    store->WriteString(settings::CacheCrcName(QStringLiteral("AttributeCache")), QStringLiteral("CBF43926"));
    store.reset();

    const auto reg = programKey();
    EXPECT_EQ(reg->readInteger(QStringLiteral("LastCategory")), 12);
    EXPECT_TRUE(reg->readBool(QStringLiteral("ChristmasDefaulted2025")));
    EXPECT_EQ(reg->readString(QStringLiteral("AttributeCacheCrc")), QStringLiteral("CBF43926"));
    EXPECT_EQ(settings::Read(*makeStore(), settings::LastUpdateCheck), 45000.5);
}
