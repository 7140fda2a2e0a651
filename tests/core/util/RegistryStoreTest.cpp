// The user's registry kept in an INI file: values keep their types, names
// and keys come back as written, and the tolerant readers never raise.
#include "util/RegistryHelpers.h"
#include "util/RegistryStore.h"

#include <QFile>
#include <QFont>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace {

// The folder is new for each test, so no keys carry over from one to another.
class RegistryTest : public testing::Test {
protected:
    QString file() const { return dir.filePath(QStringLiteral("registry.ini")); }

    // The file as another process finds it: parsed from disk, not through
    // this process's QSettings cache of the original.
    QString fromDisk()
    {
        // The counter gives each copy its own name. QFile::copy does not overwrite an existing
        // file, and QSettings would share its cached contents for a name it has already seen.
        const QString copy = dir.filePath(QStringLiteral("copy%1.ini").arg(++copies));
        EXPECT_TRUE(QFile::copy(file(), copy));
        return copy;
    }

    QTemporaryDir dir;
    int copies = 0;
};

// Sets an environment variable for one scope and puts the former state back at its end. Without a
// value the variable is removed, which is not the same as setting it to an empty one.
class ScopedEnv {
public:
    // The old state is read in the initializer list, before the body changes the variable. The
    // name is kept as a pointer, so it must outlive the object, as a string literal does.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        set(value);
    }
    // qgetenv returns an empty array both for an unset and for an empty variable, so had_ is
    // needed to restore the right one of the two.
    ~ScopedEnv() { set(had_ ? std::optional<QByteArray>(old_) : std::nullopt); }

private:
    void set(const std::optional<QByteArray>& value)
    {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    const char* name_;
    QByteArray old_;
    bool had_;
};

} // namespace

TEST(RegistryLocation, EnvironmentOverridesTheUsersConfigurationFolder)
{
    {
        // The inner block puts the variable back before the second half of the test removes it.
        ScopedEnv env("CATALOGUE_EDITOR_REGISTRY", QByteArray("/tmp/elsewhere/reg.ini"));
        EXPECT_EQ(RegistryStore::DefaultFileName(), QStringLiteral("/tmp/elsewhere/reg.ini"));
        EXPECT_EQ(RegistryStore().fileName(), QStringLiteral("/tmp/elsewhere/reg.ini"));
    }
    // Removes the variable even if the surrounding environment sets it; otherwise the fallback
    // path would not be reached.
    ScopedEnv env("CATALOGUE_EDITOR_REGISTRY", std::nullopt);
    EXPECT_EQ(RegistryStore::DefaultFileName(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/catalogue-editor/registry.ini"));
}

TEST_F(RegistryTest, ValuesKeepTheirTypes)
{
    {
        // The writing store is gone by the end of this block, before fromDisk() copies the file.
        RegistryStore reg(file());
        ASSERT_TRUE(reg.openKey(QStringLiteral("Types"), true));
        reg.writeInteger(QStringLiteral("int"), -7);
        reg.writeBool(QStringLiteral("bool"), true);
        reg.writeFloat(QStringLiteral("float"), 2.5);
        reg.writeString(QStringLiteral("string"), QStringLiteral("12"));
        reg.writeExpandString(QStringLiteral("expand"), QStringLiteral("%HOME%/x"));
        reg.writeBinary(QStringLiteral("binary"), QByteArray("\x01\x02\x03\x04", 4));
    }
    RegistryStore reg(fromDisk());
    ASSERT_TRUE(reg.openKey(QStringLiteral("Types"), false));

    // The values serve both as indexes into read[] and as bit positions in accepting, so the order
    // here and in that array must agree.
    enum Reader { Integer, Bool, Float, String, Binary };
    const std::function<void(const QString&)> read[] = {
        [&](const QString& n) { reg.readInteger(n); },
        [&](const QString& n) { reg.readBool(n); },
        [&](const QString& n) { reg.readFloat(n); },
        [&](const QString& n) { reg.readString(n); },
        [&](const QString& n) { reg.readBinary(n); },
    };
    const struct {
        const char* name;
        RegistryDataType type;
        unsigned accepting; // bits of the readers that take it
    } cases[] = {
        {"int", RegistryDataType::Integer, 1u << Integer | 1u << Bool},
        {"bool", RegistryDataType::Integer, 1u << Integer | 1u << Bool},
        {"float", RegistryDataType::Binary, 1u << Float | 1u << Binary},
        {"string", RegistryDataType::String, 1u << String}, // "12" is no integer
        {"expand", RegistryDataType::ExpandString, 1u << String},
        {"binary", RegistryDataType::Binary, 1u << Binary}, // 4 bytes are no double
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(reg.dataType(name), c.type) << c.name;
        // Tries each stored type with each reader, 6 times 5 pairs. For "float" the mask is 1 << 2
        // | 1 << 4 = 20, so only readFloat and readBinary may succeed and the other three must
        // raise.
        for (int r = Integer; r <= Binary; ++r) {
            if (c.accepting & (1u << r))
                EXPECT_NO_THROW(read[r](name)) << c.name << " reader " << r;
            else
                EXPECT_THROW(read[r](name), RegistryError) << c.name << " reader " << r;
        }
    }
    EXPECT_EQ(reg.readInteger(QStringLiteral("int")), -7);
    // A bool is stored as an integer, so true reads back as 1.
    EXPECT_EQ(reg.readInteger(QStringLiteral("bool")), 1);
    EXPECT_EQ(reg.readFloat(QStringLiteral("float")), 2.5);
    // The double's own bytes, as the registry holds them.
    EXPECT_EQ(reg.readBinary(QStringLiteral("float")), QByteArray::fromHex("0000000000000440"));
    // The text comes back as written; the variable in it is not expanded.
    EXPECT_EQ(reg.readString(QStringLiteral("expand")), QStringLiteral("%HOME%/x"));
    EXPECT_EQ(reg.readBinary(QStringLiteral("binary")), QByteArray("\x01\x02\x03\x04", 4));
    // Asking for the type of a missing value is allowed and gives None, while reading that value
    // raises.
    EXPECT_EQ(reg.dataType(QStringLiteral("missing")), RegistryDataType::None);
    EXPECT_THROW(reg.readString(QStringLiteral("missing")), RegistryError);
}

TEST_F(RegistryTest, NamesWithSpecialCharactersComeBack)
{
    // These names hold characters with a meaning elsewhere: the backslash separates registry keys,
    // the slash separates QSettings groups, and brackets, equals signs and semicolons belong to
    // the INI syntax. "General" is the section in which QSettings puts keys that have no group.
    const QStringList users{
        QStringLiteral("Zoë O'Brien, Jr. (admin)"),
        QStringLiteral("a/b"),
        QStringLiteral("..\\Software\\x"), // a typed name stays one key, below Users
        QStringLiteral("100% [x]=y;z#"),
        QStringLiteral("General"),
        QStringLiteral(" padded "),
    };
    // The last name is empty, and a value without a name has to be kept like the others.
    const QStringList valueNames{
        QStringLiteral("a/b\\c"),
        QStringLiteral("100%"),
        QStringLiteral("%key"),
        QStringLiteral("with space, comma (and parens)"),
        QString(),
    };
    // QSettings would read unquoted commas as a list and "@ByteArray(" as the mark of another
    // type. There is one text more than there are names: the empty last one, which is stored under
    // "last".
    const QStringList texts{
        QStringLiteral("a, b, c"),
        QStringLiteral("  padded  "),
        QStringLiteral("line1\r\nline2\ttab"),
        QStringLiteral("\"quoted\";#comment [section] = x"),
        QStringLiteral("@ByteArray(x)"),
        QString(),
    };
    {
        RegistryStore reg(file());
        for (const QString& user : users) {
            ASSERT_TRUE(reg.openKey(UserRegistryKey(user), true)) << user.toStdString();
            for (int i = 0; i < valueNames.size(); ++i)
                reg.writeString(valueNames[i], texts[i]);
            reg.writeString(QStringLiteral("last"), texts.last());
        }
    }
    RegistryStore reg(fromDisk());
    ASSERT_TRUE(reg.openKey(UsersRegistryKey(), false));
    QStringList stored = reg.keyNames();
    // Both lists are sorted, so the test does not depend on the order in which the store lists
    // keys.
    stored.sort();
    QStringList expected = users;
    expected.sort();
    EXPECT_EQ(stored, expected);
    for (const QString& user : users) {
        ASSERT_TRUE(reg.openKey(UserRegistryKey(user), false)) << user.toStdString();
        // Five listed names plus "last" make six. A smaller count would mean that two names had
        // ended up as one.
        EXPECT_EQ(reg.valueNames().size(), valueNames.size() + 1) << user.toStdString();
        for (int i = 0; i < valueNames.size(); ++i)
            EXPECT_EQ(reg.readString(valueNames[i]), texts[i]) << user.toStdString() << " " << i;
        // An empty text is still a value: it reads back empty, where a missing one would raise.
        EXPECT_EQ(reg.readString(QStringLiteral("last")), QString());
    }
    // The program key itself, with its spaces, comma and parentheses.
    EXPECT_TRUE(reg.keyExists(ProgramRegistryKey()));
    // Only direct children are listed, so the comma and the dot in this name must not have split
    // it into several keys.
    ASSERT_TRUE(reg.openKey(QStringLiteral("Software"), false));
    EXPECT_EQ(reg.keyNames(), QStringList{QStringLiteral("Brisvane Technologies, Inc.")});
}

// A value written as it stands leaves the file alone: every replacement of
// the file waits for the disk. A change of type or of value replaces it.
TEST_F(RegistryTest, OnlyAChangedValueRewritesTheFile)
{
    // The store lives only as long as this call, so its work on the file is over before inode()
    // looks.
    const auto write = [&](const std::function<void(RegistryStore&)>& change) {
        RegistryStore reg(file());
        EXPECT_TRUE(reg.openKey(QStringLiteral("Kept"), true));
        change(reg);
    };
    // The file is replaced whole when written: a new one, a new inode.
    const auto inode = [&] {
        // A function that returns a value cannot use ASSERT, hence the EXPECT; st starts zeroed in
        // case the call fails.
        struct stat st {};
        EXPECT_EQ(::stat(file().toLocal8Bit().constData(), &st), 0);
        return st.st_ino;
    };
    write([](RegistryStore& reg) {
        reg.writeInteger(QStringLiteral("Count"), 12);
        reg.writeString(QStringLiteral("Name"), QStringLiteral("a, b"));
        reg.writeFloat(QStringLiteral("Date"), 2.5);
        reg.writeBool(QStringLiteral("Flag"), false);
    });
    const struct {
        const char* what;
        std::function<void(RegistryStore&)> change;
        bool rewrites;
    } cases[] = {
        {"the same values", [](RegistryStore& reg) {
             // Written in lower case although the value is stored as "Count". A difference in case
             // alone must not count as a change.
             reg.writeInteger(QStringLiteral("count"), 12);
             reg.writeString(QStringLiteral("Name"), QStringLiteral("a, b"));
             reg.writeFloat(QStringLiteral("Date"), 2.5);
             reg.writeBool(QStringLiteral("Flag"), false);
         }, false},
        {"the same digits as text", [](RegistryStore& reg) { reg.writeString(QStringLiteral("Count"), QStringLiteral("12")); }, true},
        {"another date", [](RegistryStore& reg) { reg.writeFloat(QStringLiteral("Date"), 3.5); }, true},
        {"a new value", [](RegistryStore& reg) { reg.writeBool(QStringLiteral("Other"), false); }, true},
    };
    // The rows share one file and build on each other, so their order matters: the first repeats
    // the values written above, and the checks at the end see the sum of the later ones.
    for (const auto& c : cases) {
        const auto before = inode();
        write(c.change);
        EXPECT_EQ(inode() != before, c.rewrites) << c.what;
    }
    RegistryStore reg(fromDisk());
    ASSERT_TRUE(reg.openKey(QStringLiteral("Kept"), false));
    // The number written first has become text with the same digits, so readString accepts it.
    EXPECT_EQ(reg.readString(QStringLiteral("Count")), QStringLiteral("12"));
    EXPECT_EQ(reg.readString(QStringLiteral("Name")), QStringLiteral("a, b"));
    EXPECT_EQ(reg.readFloat(QStringLiteral("Date")), 3.5);
    EXPECT_FALSE(reg.readBool(QStringLiteral("Other")));
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirOwn)
{
    {
        RegistryStore reg(file());
        ASSERT_TRUE(reg.openKey(PositionRegistryKey() + QStringLiteral("Main"), true));
        reg.writeInteger(QStringLiteral("Top"), 5);
    }
    RegistryStore reg(file());
    // Creating is allowed here, yet the existing key must be found in spite of the different case.
    // A second key beside it would not hold the 5 expected below.
    ASSERT_TRUE(reg.openKey(PositionRegistryKey().toUpper() + QStringLiteral("main"), true));
    EXPECT_EQ(reg.readInteger(QStringLiteral("TOP")), 5);
    reg.writeInteger(QStringLiteral("top"), 6);
    // Writing to "top" changed the existing value, which keeps the spelling it was created with,
    // and added no second one.
    EXPECT_EQ(reg.valueNames(), QStringList{QStringLiteral("Top")});
    EXPECT_EQ(reg.readInteger(QStringLiteral("Top")), 6);
    ASSERT_TRUE(reg.openKey(PositionRegistryKey(), false));
    EXPECT_EQ(reg.keyNames(), QStringList{QStringLiteral("Main")});
}

TEST_F(RegistryTest, KeysExistOnceCreatedAndUntilDeleted)
{
    {
        RegistryStore reg(file());
        // Without permission to create, opening an unknown key fails and leaves no key open.
        EXPECT_FALSE(reg.openKey(QStringLiteral("A\\B"), false));
        EXPECT_FALSE(reg.hasOpenKey());
    }
    EXPECT_FALSE(QFile::exists(file())) << "looking must not write";
    {
        // Separators at the ends or doubled make no difference.
        RegistryStore reg(file());
        // Written without the C++ escapes this is \A\\B\, which must mean the same as A\B.
        ASSERT_TRUE(reg.openKey(QStringLiteral("\\A\\\\B\\"), true));
        EXPECT_TRUE(reg.valueNames().isEmpty());
    }
    {
        // QSettings by itself does not keep a group without entries. The empty key must survive in
        // the file all the same, and whatever keeps it there must not show up as a value or a
        // subkey.
        RegistryStore reg(fromDisk());
        EXPECT_TRUE(reg.keyExists(QStringLiteral("A\\B")));
        // Creating A\B created its parent as well.
        EXPECT_TRUE(reg.keyExists(QStringLiteral("A")));
        ASSERT_TRUE(reg.openKey(QStringLiteral("A\\B"), false));
        EXPECT_TRUE(reg.valueNames().isEmpty());
        EXPECT_TRUE(reg.keyNames().isEmpty());
    }
    RegistryStore reg(file());
    ASSERT_TRUE(reg.openKey(QStringLiteral("A\\B\\C"), true));
    reg.writeInteger(QStringLiteral("x"), 1);
    EXPECT_TRUE(reg.deleteValue(QStringLiteral("X")));
    EXPECT_FALSE(reg.valueExists(QStringLiteral("x")));
    // Removes B with everything below it, including the open key A\B\C, and finds it in lower
    // case.
    EXPECT_TRUE(reg.deleteKey(QStringLiteral("a\\b")));
    EXPECT_FALSE(reg.hasOpenKey()) << "the open key went with it";
    EXPECT_FALSE(reg.keyExists(QStringLiteral("A\\B\\C")));
    EXPECT_TRUE(reg.keyExists(QStringLiteral("A")));
    // The key is already gone, so deleting it again reports false and does not raise.
    EXPECT_FALSE(reg.deleteKey(QStringLiteral("A\\B")));
    // The delete closed the open key, and a write needs one.
    EXPECT_THROW(reg.writeInteger(QStringLiteral("x"), 1), RegistryError);
}

TEST_F(RegistryTest, UnwritableFileOpensNothingForWriting)
{
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    RegistryStore reg(blocker + QStringLiteral("/registry.ini"));
    // A file that cannot be created is reported through the result, not by an exception, even when
    // creating was asked for.
    EXPECT_FALSE(reg.openKey(QStringLiteral("A"), true));
    EXPECT_FALSE(reg.openKey(QStringLiteral("A"), false));
    // No key was opened, so closing has nothing to do and must not raise.
    EXPECT_NO_THROW(reg.closeKey());
}

TEST_F(RegistryTest, FileIsPrivateToTheUser)
{
    {
        RegistryStore reg(file());
        ASSERT_TRUE(reg.openKey(UserRegistryKey(QStringLiteral("alice")), true));
        reg.writeString(QStringLiteral("Password"), QStringLiteral("enciphered"));
    }
    // Only the read and write bits of group and others are tested; the mask leaves out the owner's
    // bits and the execute bits.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther;
    EXPECT_EQ(QFile::permissions(file()) & others, QFileDevice::Permissions());
}

TEST_F(RegistryTest, TolerantReadersFallBackToTheDefault)
{
    // Stored as the file holds them; the last rows are what no writer makes.
    enum Reader { Integer, Bool, Float, String };
    // In the fallback rows the default differs from what a too generous reader would return:
    // "sz:12" must give 42, not 12. 4294967295 fills all 32 bits and reads as -1 when signed,
    // while 99999999999 does not fit and gives the default.
    const struct {
        const char* stored; // null: no such value
        Reader reader;
        QVariant defaultValue;
        QVariant expected;
    } cases[] = {
        {nullptr, Integer, 42, 42},
        {"dword:12", Integer, 42, 12},
        {"dword:4294967295", Integer, 42, -1},
        {"sz:12", Integer, 42, 42},
        {"dword:7", Bool, false, true},
        {"dword:0", Bool, true, false},
        {"sz:1", Bool, false, false},
        {"hex:0000000000000240", Float, 1.5, 2.25},
        {"dword:3", Float, 1.5, 1.5},    // a 4-byte integer is no double
        {"hex:00001040", Float, 1.5, 1.5}, // nor are 4 bytes
        {"expand_sz:%HOME%", String, QStringLiteral("d"), QStringLiteral("%HOME%")},
        {"dword:5", String, QStringLiteral("d"), QStringLiteral("d")},
        {"120", Integer, 42, 42},
        {"dword:abc", Integer, 42, 42},
        {"dword:99999999999", Integer, 42, 42},
        {"hex:0g", Float, 1.5, 1.5},
        {"sz:a, b", String, QStringLiteral("d"), QStringLiteral("a, b")},
    };
    int row = 0;
    for (const auto& c : cases) {
        // A new name for each row, v1, v2 and so on, so that no row sees the value of another. The
        // check at the end of the test relies on v2 holding 12.
        const QString name = QStringLiteral("v%1").arg(++row);
        if (c.stored) {
            // Goes past the store to place texts its writers do not produce. The slash is the
            // QSettings group separator, so this lands in key K, and leaving the block writes it
            // out before the store opens the file.
            QSettings raw(file(), QSettings::IniFormat);
            raw.setValue(QStringLiteral("K/") + name, QString::fromLatin1(c.stored));
        }
        RegistryStore reg(file());
        // Creating has to be allowed because the first row stores nothing, so K does not exist
        // yet.
        ASSERT_TRUE(reg.openKey(QStringLiteral("K"), true));
        QVariant got;
        switch (c.reader) {
        case Integer:
            got = RegReadInteger(reg, name, c.defaultValue.toInt());
            break;
        case Bool:
            got = RegReadBool(reg, name, c.defaultValue.toBool());
            break;
        case Float:
            got = RegReadFloat(reg, name, c.defaultValue.toDouble());
            break;
        case String:
            got = RegReadString(reg, name, c.defaultValue.toString());
            break;
        }
        // Streaming a null char pointer is not allowed, so the row without a value gets a text of
        // its own.
        EXPECT_EQ(got, c.expected) << (c.stored ? c.stored : "(missing)");
    }
    // A list written by hand, unquoted, is no string of ours.
    {
        // Written as plain text because QSettings would put quotes around a string with a comma.
        // Without them it parses the line as a list of two strings.
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\n[L]\nlist=a, b\n");
    }
    RegistryStore reg(file());
    ASSERT_TRUE(reg.openKey(QStringLiteral("L"), false));
    // Unknown, not None: the value exists but has none of the known forms.
    EXPECT_EQ(reg.dataType(QStringLiteral("list")), RegistryDataType::Unknown);
    EXPECT_EQ(RegReadString(reg, QStringLiteral("list"), QStringLiteral("d")), QStringLiteral("d"));

    RegistryStore closed(file());
    // The value v2 in K is 12, but this store never opened a key, so the default comes back and
    // nothing is raised.
    EXPECT_EQ(RegReadInteger(closed, QStringLiteral("v2"), 42), 42) << "no key open";
}

TEST_F(RegistryTest, FontAttributesAreWrittenUnderThePrefix)
{
    QFont font(QStringLiteral("DejaVu Sans"), 11);
    // Two attributes are set and two left clear, so a flag stored under the wrong name or stuck at
    // one value can show.
    font.setBold(true);
    font.setStrikeOut(true);
    RegistryStore reg(file());
    ASSERT_TRUE(reg.openKey(QStringLiteral("Fonts"), true));
    RegWriteFont(reg, QStringLiteral("Grid"), font, QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Grid.Font.CharSet")), 1);
    // Red is in the highest of the three bytes and blue in the lowest. The components differ, so a
    // swapped order would show.
    EXPECT_EQ(reg.readInteger(QStringLiteral("Grid.Font.Color")), 0x123456);
    EXPECT_EQ(reg.readString(QStringLiteral("Grid.Font.Name")), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(reg.readInteger(QStringLiteral("Grid.Font.Size")), 11);
    EXPECT_TRUE(reg.readBool(QStringLiteral("Grid.Font.Bold")));
    EXPECT_FALSE(reg.readBool(QStringLiteral("Grid.Font.Italic")));
    EXPECT_FALSE(reg.readBool(QStringLiteral("Grid.Font.Underline")));
    EXPECT_TRUE(reg.readBool(QStringLiteral("Grid.Font.StrikeOut")));
    // Four values for character set, colour, name and size plus four flags, and nothing else in
    // the key.
    EXPECT_EQ(reg.valueNames().size(), 8);
}
