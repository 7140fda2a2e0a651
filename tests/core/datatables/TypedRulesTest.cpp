// The generated typed rules and the program layer over them, on tables that
// live only in memory: field definitions, accessors by position, nulls, the
// binary field's stream, the change-side rules and the local checksum.
#include "datatables/ClientBusinessLogic.h"

#include "data/DataTable.h"
#include "data/Errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace datatables;
using data::DataTable;
using data::FieldType;
using data::Value;
namespace Flag = data::FieldFlag;

namespace {

// Owns a fresh directory for the length of a test. The destructor removes it with all its
// contents, so files made through file() go away even when an assertion leaves the test early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp needs the six X characters at the very end and overwrites them in place, so the
        // pattern must be a writable string, and path_ can be taken from it only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "datatables-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the whole test run.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Returns the full path of the written file. An existing file of that name is truncated and
    // rewritten, which the checksum test uses to change a file in place.
    std::string file(const std::string& name, const std::string& content) const
    {
        const auto p = path_ / name;
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the path is handed back. Binary mode keeps the bytes exactly as given, which a
        // checksum depends on.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::filesystem::path path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A table of the program, bound to its rules, open and empty.
void bind(DataTable& table, const data::FieldList& fields, const char* rulesId)
{
    // Runs on every bind, several times within one test, so registering the same rules again has
    // to be harmless.
    RegisterClientBusinessLogic();
    // The order of the list becomes the order of the table's fields, and the typed accessors find
    // their field by that position.
    for (const auto& f : fields)
        table.addField(f);
    table.setBusinessRulesId(rulesId);
    table.openLocal();
}

// Takes the characters of the string without a closing zero, so "new" gives three bytes.
std::vector<uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// The table answers its program interface and its table interface with
// the one rules object.
template <class Zr, class Plain>
bool answersBoth(DataTable& t)
{
    // rulesAs throws InterfaceError when the rules object lacks the interface, so a wrong binding
    // ends the test with an exception here and never reaches the comparison.
    Zr& zr = t.rulesAs<Zr>();
    Plain& plain = t.rulesAs<Plain>();
    // The cast moves the program interface pointer to its table interface part before comparing.
    // Equal addresses then mean one object behind both; two separate rules objects would give
    // different ones.
    return static_cast<Plain*>(&zr) == &plain;
}

} // namespace

// Checks each definition by its field count and its first and last names, which catches a field
// dropped, added or moved at either end. The order in between is left to the accessor tests.
TEST(DataTableDefinitions, EachTableHasItsFieldsInPositionOrder)
{
    const struct {
        const char* table;
        data::FieldList fields;
        int count;
        // Holds exactly two names: index 0 is compared with the first field and index 1 with the
        // last.
        std::vector<const char*> firstAndLast;
    } tables[] = {
        {"ReportManufacturerProducts", ReportManufacturerProductsDefinition::Fields(), 13, {"ProductId", "UpdateDate"}},
        {"ProductAccessories", ProductAccessoriesDefinition::Fields(), 9, {"ProductId", "UpdateDate"}},
        {"AccessoryProducts", AccessoryProductsDefinition::Fields(), 9, {"ProductId", "UpdateDate"}},
        {"ProductVehicleNotes", ProductVehicleNotesDefinition::Fields(), 11, {"VehicleId", "UpdateDate"}},
        {"ProductFeatures", ProductFeaturesDefinition::Fields(), 2, {"ProductFeatureId", "ProductFeature"}},
        {"ProductFeatureValues", ProductFeatureValuesDefinition::Fields(), 4, {"ProductId", "value"}},
        {"Documents2", Documents2Definition::Fields(), 19, {"DocumentId", "ProductImage"}},
        {"ProductDocuments", ProductDocumentsDefinition::Fields(), 5, {"ProductId", "UpdateDate"}},
    };
    int total = 0;
    for (const auto& t : tables) {
        EXPECT_EQ(t.fields.size(), t.count) << t.table;
        // Has to stop the test on an empty list, since the next checks index element 0 and element
        // size - 1.
        ASSERT_GT(t.fields.size(), 0) << t.table;
        EXPECT_EQ(t.fields[0].name, t.firstAndLast[0]) << t.table;
        EXPECT_EQ(t.fields[t.fields.size() - 1].name, t.firstAndLast[1]) << t.table;
        total += t.fields.size();
    }
    // 13 + 9 + 9 + 11 + 2 + 4 + 19 + 5 = 72. A new field changes both its table's count and this
    // sum.
    EXPECT_EQ(total, 72);
}

// Samples fields that differ in type, flags, default, label or width. PartNumber appears for two
// tables because its label is "Part Number" in one and empty in the other.
TEST(DataTableDefinitions, FieldsCarryTheirTypesFlagsDefaultsLabelsAndWidths)
{
    const struct {
        data::FieldList fields;
        const char* name;
        FieldType type;
        int32_t size;
        // Compared as a whole mask, so a surplus flag fails just as a missing one does; 0 means
        // that the field carries no flag at all.
        uint32_t flags;
        const char* defaultValue;
        const char* label;
        int32_t width;
    } cases[] = {
        {ReportManufacturerProductsDefinition::Fields(), "ProductId", FieldType::AutoInc, 0, Flag::Key | Flag::Hidden,
         "", "Product Id", 0},
        {ReportManufacturerProductsDefinition::Fields(), "Image", FieldType::Boolean, 0,
         Flag::NotLogged | Flag::ReadOnly | Flag::ServerCalculated, "", "", 0},
        {ReportManufacturerProductsDefinition::Fields(), "LargeDescription", FieldType::String, 2000, Flag::Hidden, "",
         "Large Description", 0},
        {ProductAccessoriesDefinition::Fields(), "PartNumber", FieldType::String, 50, Flag::NotLogged, "",
         "Part Number", 0},
        {AccessoryProductsDefinition::Fields(), "PartNumber", FieldType::String, 50, Flag::NotLogged, "", "", 0},
        {ProductAccessoriesDefinition::Fields(), "Required", FieldType::Boolean, 0, Flag::Required, "False", "", 0},
        {ProductVehicleNotesDefinition::Fields(), "TrimLevel", FieldType::String, 80, Flag::NotLogged, "", "", 0},
        {ProductVehicleNotesDefinition::Fields(), "ApplicationNotes", FieldType::String, 750, 0, "",
         "Application Notes", 0},
        {ProductFeatureValuesDefinition::Fields(), "ProductFeature", FieldType::String, 150,
         Flag::Required | Flag::NotLogged, "", "Product Feature", 0},
        {ProductDocumentsDefinition::Fields(), "CreateDate", FieldType::DateTime, 0,
         Flag::NotLogged | Flag::ReadOnly | Flag::Hidden, "", "", 0},
        {Documents2Definition::Fields(), "Publish", FieldType::Boolean, 0, Flag::Required | Flag::Hidden, "False", "",
         10},
        {Documents2Definition::Fields(), "FileChecksum", FieldType::LargeInt, 0,
         Flag::ReadOnly | Flag::ServerRefresh | Flag::Hidden, "", "File Checksum", 15},
        {Documents2Definition::Fields(), "FileData", FieldType::Blob, 0, Flag::Hidden, "", "File Data", 15},
        {Documents2Definition::Fields(), "LocalFilePath", FieldType::String, 500,
         Flag::NotLogged | Flag::ClientCalculated, "", "Local File Path", 20},
        {Documents2Definition::Fields(), "OriginalChecksum", FieldType::LargeInt, 0,
         Flag::NotLogged | Flag::ClientCalculated, "", "Original Checksum", 0},
    };
    for (const auto& c : cases) {
        // A name that is not in the list gives a negative index, so the assertion below must come
        // before the list is indexed with it.
        const int p = c.fields.indexOf(c.name);
        ASSERT_GE(p, 0) << c.name;
        const data::FieldDef& f = c.fields[p];
        EXPECT_EQ(f.type, c.type) << c.name;
        EXPECT_EQ(f.size, c.size) << c.name;
        EXPECT_EQ(f.flags, c.flags) << c.name;
        EXPECT_EQ(f.defaultValue, c.defaultValue) << c.name;
        EXPECT_EQ(f.displayLabel, c.label) << c.name;
        EXPECT_EQ(f.displayWidth, c.width) << c.name;
    }
    const auto features = ProductFeaturesDefinition::Fields();
    EXPECT_EQ(features[0].generatorName, "tblProductFeatures");
}

TEST(TypedRules, EveryTableIsBoundToItsProgramRulesThroughItsIdentifier)
{
    struct Case {
        const char* name;
        data::FieldList fields;
        const char* id;
        // Points to one instantiation of answersBoth. This lets rows with different interface
        // types share one array and one loop.
        bool (*answers)(DataTable&);
    };
    const Case cases[] = {
        {"ReportManufacturerProducts", ReportManufacturerProductsDefinition::Fields(),
         "{fe211c4e-1755-4c03-9fcf-9506df32b2f4}", // letter case does not matter
         answersBoth<IzrReportManufacturerProducts, IReportManufacturerProducts>},
        {"ProductAccessories", ProductAccessoriesDefinition::Fields(), ProductAccessoriesDefinition::ZrRulesId,
         answersBoth<IzrProductAccessories, IProductAccessories>},
        {"AccessoryProducts", AccessoryProductsDefinition::Fields(), AccessoryProductsDefinition::ZrRulesId,
         answersBoth<IzrAccessoryProducts, IAccessoryProducts>},
        {"ProductVehicleNotes", ProductVehicleNotesDefinition::Fields(), ProductVehicleNotesDefinition::ZrRulesId,
         answersBoth<IzrProductVehicleNotes, IProductVehicleNotes>},
        {"ProductFeatures", ProductFeaturesDefinition::Fields(), ProductFeaturesDefinition::ZrRulesId,
         answersBoth<IzrProductFeatures, IProductFeatures>},
        {"ProductFeatureValues", ProductFeatureValuesDefinition::Fields(), ProductFeatureValuesDefinition::ZrRulesId,
         answersBoth<IzrProductFeatureValues, IProductFeatureValues>},
        {"Documents2", Documents2Definition::Fields(), Documents2Definition::ZrRulesId,
         answersBoth<IzrDocuments, IDocuments2>},
        {"ProductDocuments", ProductDocumentsDefinition::Fields(), ProductDocumentsDefinition::ZrRulesId,
         answersBoth<IzrProductDocuments, IProductDocuments>},
    };
    for (const auto& c : cases) {
        // Each case needs a table of its own, because bind adds the fields to whatever the table
        // already has.
        DataTable t(c.name);
        bind(t, c.fields, c.id);
        EXPECT_TRUE(c.answers(t)) << c.name;
    }

    // The generated classes are registered too, under their own identifiers.
    DataTable plain("ProductAccessories");
    // Binds by RulesId instead of ZrRulesId, so the same fields now get the generated rules
    // without the program layer.
    bind(plain, ProductAccessoriesDefinition::Fields(), ProductAccessoriesDefinition::RulesId);
    EXPECT_NO_THROW(plain.rulesAs<IProductAccessories>());
    // The generated class implements the table interface only. Asking it for the program interface
    // must throw, not return a reference of the wrong type.
    EXPECT_THROW(plain.rulesAs<IzrProductAccessories>(), data::InterfaceError);
    // A table asked for another table's interface.
    EXPECT_THROW(plain.rulesAs<IDocuments2>(), data::InterfaceError);
}

// Writes through the positional setters and reads by field name, then goes the other way with the
// getters. A setter and getter sharing the same wrong position would agree with each other, so a
// round trip through both would not be enough.
TEST(TypedRules, AccessorsReachTheFieldAtTheirPosition)
{
    DataTable t("Documents2");
    bind(t, Documents2Definition::Fields(), Documents2Definition::ZrRulesId);
    IzrDocuments& d = t.rulesAs<IzrDocuments>();
    // Starts the row that all the setters write to and gives it the provisional key -1, which is
    // why DocumentId is expected below without ever being set.
    d.append();
    d.SetDocumentTypeId(4);
    d.SetCategoryId(17);
    d.SetDocumentName("Front view");
    d.SetFileName("front.jpg");
    d.SetPublish(true);
    d.SetUniversal(false);
    d.SetCreatedBy("editor");
    d.SetUpdatedBy("admin");
    // The three dates differ from each other, so a mix-up shows, and their fractions .25, .5 and
    // .75 are exact in binary, so they can be compared for equality.
    d.SetCreateDate(45000.25);
    d.SetUpdateDate(45001.5);
    d.SetFileUpdateDate(45002.75);
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value. It does not fit a signed 32-bit
    // integer, so a narrowing anywhere on the way would change it.
    d.SetFileChecksum(4294967295LL);
    d.SetLocalFilePath("/tmp/x.jpg");
    // The setter stores 7 in the field, and the list below finds it there by name. The getter is
    // not among the later checks because it computes its answer from the local file instead of
    // returning this value.
    d.SetLocalChecksum(7);
    d.SetOriginalChecksum(8);
    d.SetVehicleImage(true);
    d.SetProductImage(true);

    // Read back by name: a setter that wrote the wrong position shows here.
    const std::vector<std::pair<const char*, Value>> byName = {
        {"DocumentId", Value(-1)},             {"DocumentTypeId", Value(4)},
        {"CategoryId", Value(17)},             {"DocumentName", Value("Front view")},
        {"FileName", Value("front.jpg")},      {"Publish", Value(true)},
        {"Universal", Value(false)},           {"CreatedBy", Value("editor")},
        {"UpdatedBy", Value("admin")},         {"CreateDate", Value::dateTime(45000.25)},
        {"UpdateDate", Value::dateTime(45001.5)}, {"FileUpdateDate", Value::dateTime(45002.75)},
        {"FileChecksum", Value(int64_t(4294967295LL))}, {"FileData", Value()},
        {"LocalFilePath", Value("/tmp/x.jpg")}, {"LocalChecksum", Value(int64_t(7))},
        {"OriginalChecksum", Value(int64_t(8))}, {"VehicleImage", Value(true)},
        {"ProductImage", Value(true)},
    };
    // Goes over all 19 fields. FileData was never set and is therefore expected to be null.
    for (const auto& [name, value] : byName)
        EXPECT_EQ(t.field(name).value(), value) << name;

    // And the getters read them back by position.
    EXPECT_EQ(d.GetDocumentId(), -1);
    EXPECT_EQ(d.GetCategoryId(), 17);
    EXPECT_EQ(d.GetFileName(), "front.jpg");
    EXPECT_EQ(d.GetUpdateDate(), 45001.5);
    EXPECT_EQ(d.GetFileChecksum(), 4294967295LL);
    EXPECT_EQ(d.GetOriginalChecksum(), 8);

    // Two keys of one type in a row are the classic slip.
    DataTable notes("ProductVehicleNotes");
    bind(notes, ProductVehicleNotesDefinition::Fields(), ProductVehicleNotesDefinition::ZrRulesId);
    auto& n = notes.rulesAs<IzrProductVehicleNotes>();
    n.append();
    // The two keys get different values so that a swap is visible: with exchanged positions
    // VehicleId would read 22 instead of 11.
    n.SetVehicleId(11);
    n.SetProductId(22);
    n.SetYear(2004);
    EXPECT_EQ(notes.field("VehicleId").asInt32(), 11);
    EXPECT_EQ(notes.field("ProductId").asInt32(), 22);
    EXPECT_EQ(notes.field("Year").asInt32(), 2004);
}

// A null reads as the empty value of its type, so a getter alone cannot tell null from 0, an empty
// text or false; callers need the matching IsNull accessor for that.
TEST(TypedRules, NullsReadAsEmptyValuesAndOnlyTrueMakesNull)
{
    DataTable t("ReportManufacturerProducts");
    bind(t, ReportManufacturerProductsDefinition::Fields(), ReportManufacturerProductsDefinition::ZrRulesId);
    auto& r = t.rulesAs<IzrReportManufacturerProducts>();
    r.append();
    r.SetProductIdIsNull(true); // the provisional key goes too

    EXPECT_TRUE(r.GetProductIdIsNull());
    EXPECT_EQ(r.GetProductId(), 0);
    EXPECT_TRUE(r.GetPartNumberIsNull());
    EXPECT_EQ(r.GetPartNumber(), "");
    EXPECT_FALSE(r.GetUniversal());
    EXPECT_EQ(r.GetCreateDate(), 0.0);

    // False on a null field leaves it null; on a set field, set.
    r.SetPartNumberIsNull(false);
    EXPECT_TRUE(r.GetPartNumberIsNull());
    // The leading zeros show that the part number stays text and is not turned into the number 123
    // on the way.
    r.SetPartNumber("00123");
    r.SetPartNumberIsNull(false);
    EXPECT_EQ(r.GetPartNumber(), "00123");
    r.SetPartNumberIsNull(true);
    EXPECT_TRUE(r.GetPartNumberIsNull());
    // Set to true first, so that the false read at the end can only come from the null and not
    // from a stored false.
    r.SetUniversal(true);
    r.SetUniversalIsNull(true);
    EXPECT_TRUE(r.GetUniversalIsNull());
    EXPECT_FALSE(r.GetUniversal());
}

// The accessors count positions from the front, so a field added behind the generated ones, and
// later removed again, must not shift them or disturb the stored rows.
TEST(TypedRules, AccessorsStillWorkAfterAFieldIsAppendedAndRemoved)
{
    DataTable t("ProductDocuments");
    bind(t, ProductDocumentsDefinition::Fields(), ProductDocumentsDefinition::ZrRulesId);
    auto& r = t.rulesAs<IzrProductDocuments>();
    r.append();
    r.SetProductId(5);
    r.SetDocumentId(9);
    r.SetOrder(10);
    r.post();

    // The posted row is older than this field and holds no value for it. It reads as null, and
    // stays null after the edit below.
    t.addField({.name = "SessionId", .type = FieldType::Guid, .flags = Flag::NotLogged});
    r.first();
    EXPECT_EQ(r.GetProductId(), 5);
    EXPECT_EQ(r.GetOrder(), 10);
    r.edit();
    r.SetOrder(15);
    r.post();
    EXPECT_TRUE(t.field("SessionId").isNull());

    // Order must still hold 15, the value written while the extra field existed, so removal takes
    // away one column and keeps the edits made to the others.
    t.removeField("SessionId");
    EXPECT_EQ(r.GetOrder(), 15);
    EXPECT_EQ(r.GetDocumentId(), 9);
}

TEST(TypedRules, TableOperationsWorkThroughTheInterface)
{
    DataTable t("ProductFeatures");
    bind(t, ProductFeaturesDefinition::Fields(), ProductFeaturesDefinition::ZrRulesId);
    IzrProductFeatures& f = t.rulesAs<IzrProductFeatures>();
    // Each append takes the next provisional key downwards: Bluetooth gets -1, USB Input -2 and
    // Amplified -3.
    for (const char* name : {"Bluetooth", "USB Input", "Amplified"}) {
        f.append();
        f.SetProductFeature(name);
        f.post();
    }
    EXPECT_EQ(f.recordCount(), 3);
    // A successful locate makes the found row current. The key check and remove below act on that
    // row, so the test must stop here if nothing was found.
    ASSERT_TRUE(f.locate("ProductFeature", Value("USB Input")));
    EXPECT_EQ(f.GetProductFeatureId(), -2); // provisional keys count down
    f.remove();
    std::vector<std::string> left;
    // Walks the remaining rows from the start, since the position left by remove is not relied
    // upon. The result also shows that the other two rows keep their order.
    for (f.first(); !f.eof(); f.next())
        left.push_back(f.GetProductFeature());
    EXPECT_EQ(left, (std::vector<std::string>{"Bluetooth", "Amplified"}));
    f.close();
    EXPECT_FALSE(f.active());
    // A closed table has no row to read, so the getter throws; the empty value it gives for a null
    // field is not used here.
    EXPECT_THROW(f.GetProductFeature(), data::DataError);
}

TEST(TypedRules, FileDataIsOneStreamRefilledFromTheField)
{
    DataTable t("Documents2");
    bind(t, Documents2Definition::Fields(), Documents2Definition::ZrRulesId);
    IzrDocuments& d = t.rulesAs<IzrDocuments>();
    d.append();
    d.SetDocumentTypeId(4);
    // Filled through the field and not through the stream, so the content checked below can only
    // have arrived by GetFileData loading it.
    t.field("FileData").setBlob(bytes("stored picture"));
    d.post();

    data::FieldStream& s = d.GetFileData();
    // The second call returns the same object, so the reference s can be kept for the whole test.
    // Each call also refills the stream and rewinds it, which means a caller loses its reading
    // position by calling again.
    EXPECT_EQ(&s, &d.GetFileData());
    EXPECT_EQ(s.bytes(), bytes("stored picture"));
    EXPECT_EQ(s.position(), 0u);

    // Outside editing a write would be lost unseen: it is refused, whatever
    // the way of writing, and the stream shows the field again.
    const std::function<void()> writes[] = {
        [&] { s.write(bytes("XX")); },
        [&] { s.setSize(3); },
        [&] { s.assign(bytes("replaced")); },
    };
    for (const auto& write : writes) {
        // Uses try and catch instead of EXPECT_THROW because the message is checked too; it must
        // name the field.
        try {
            write();
            ADD_FAILURE() << "a write outside editing was taken";
        } catch (const data::DataError& e) {
            EXPECT_STREQ(e.what(), "Field \"FileData\" can only be written while its row is edited or inserted");
        }
        // Reads s directly without calling GetFileData, which would refill it. The old content
        // seen here was therefore put back by the refused write itself.
        EXPECT_EQ(s.bytes(), bytes("stored picture"));
        EXPECT_EQ(t.field("FileData").asBlob(), bytes("stored picture"));
    }

    // While editing, a whole new content replaces the field.
    d.edit();
    // The new content reaches the field at once, before post; the next line reads it there while
    // the row is still being edited.
    d.GetFileData().assign(bytes("new"));
    EXPECT_EQ(t.field("FileData").asBlob(), bytes("new"));
    d.post();
    EXPECT_TRUE(t.hasPendingChanges());

    // In update mode the stream is rewound but not refilled, and writes go unreported.
    s.beginUpdate();
    // From position 2 of "new", the three bytes written below keep "ne", overwrite "w" and extend
    // the end, which gives "nezzz".
    s.setPosition(2);
    // The row is put into edit mode so that the write is not refused; that it stays out of the
    // field is then due to update mode alone.
    d.edit();
    s.write(bytes("zzz"));
    // This call would normally reload "new" from the field. In update mode it only moves the
    // position back to 0, so the unreported "nezzz" survives.
    EXPECT_EQ(d.GetFileData().position(), 0u);
    EXPECT_EQ(s.bytes(), bytes("nezzz"));
    EXPECT_EQ(t.field("FileData").asBlob(), bytes("new"));
    s.endUpdate();
    // The next write reports the whole stream.
    s.setSize(4);
    // Cutting five bytes to four gives "nezz". The field had still held "new", so it receives the
    // bytes written during update mode together with this change, not just the change of size.
    EXPECT_EQ(t.field("FileData").asBlob(), bytes("nezz"));
    d.post();

    EXPECT_FALSE(d.GetFileDataIsNull());
    d.edit();
    // Nulling the field also empties what the stream shows on the next GetFileData, so no old
    // bytes remain readable through it.
    d.SetFileDataIsNull(true);
    EXPECT_TRUE(d.GetFileDataIsNull());
    EXPECT_TRUE(d.GetFileData().bytes().empty());
    d.cancel();
}

// The getter answers with the CRC-32 of the file named by LocalFilePath, and with 0 when there is
// no readable file. An empty file also has the CRC 0, so 0 does not tell a caller whether the file
// exists.
TEST(TypedRules, LocalChecksumIsTheCrcOfTheLocalFile)
{
    TempDir dir;
    DataTable t("Documents2");
    bind(t, Documents2Definition::Fields(), Documents2Definition::ZrRulesId);
    IzrDocuments& d = t.rulesAs<IzrDocuments>();
    // The same rules seen through the table interface, so that the computed checksum is also what
    // callers get who know only that type.
    IDocuments2& plain = t.rulesAs<IDocuments2>();
    d.append();

    const struct {
        const char* what;
        std::string path;
        // Needs 64 bits: 0xCBF43926 is 3421780262, above the signed 32-bit limit of 2147483647,
        // and would turn negative in a narrower type.
        int64_t crc;
    } cases[] = {
        {"no path", "", 0},
        {"missing file", (dir.path() / "missing.jpg").string(), 0},
        {"a folder", dir.path().string(), 0},
        {"empty file", dir.file("empty.jpg", ""), 0},
        {"check value", dir.file("check.txt", "123456789"), 0xCBF43926LL},
        {"high bit set", dir.file("a.txt", "a"), 0xE8B7BE43LL},
    };
    for (const auto& c : cases) {
        d.SetLocalFilePath(c.path);
        d.SetLocalChecksum(12345); // the stored value is never what is answered
        EXPECT_EQ(d.GetLocalChecksum(), c.crc) << c.what;
        EXPECT_EQ(plain.GetLocalChecksum(), c.crc) << c.what << " through the table interface";
        // Reading the checksum must not write it back: the field keeps 12345 after both getters
        // have answered.
        EXPECT_EQ(t.field("LocalChecksum").asInt64(), 12345) << c.what;
    }

    // Computed on every call: a changed file gives a new value.
    const std::string path = dir.file("changing.txt", "123456789");
    d.SetLocalFilePath(path);
    EXPECT_EQ(d.GetLocalChecksum(), 0xCBF43926LL);
    // Truncates the same file while the path in the row stays as it is, so a checksum cached by
    // path would still give the old value here.
    dir.file("changing.txt", "");
    EXPECT_EQ(d.GetLocalChecksum(), 0);
}

// Runs the change-side rules on a delta whose columns do not match the definition. Access by
// position, as on the client table, would hit wrong columns here, so these rules have to look
// fields up by name.
TEST(ChangeRules, DocumentChangesReadNewAndOldValuesByName)
{
    // Each streamed field is inserted at the front, which leaves them in reverse order; fields
    // that are not streamed are absent from the delta altogether.
    data::DeltaTable delta;
    delta.tableName = "Documents2";
    // A client's field list in another order, with an extra column.
    for (const auto& f : Documents2Definition::Fields())
        if (f.streamed())
            delta.fields.insert(delta.fields.begin(), f);
    delta.fields.push_back({.name = "SessionId", .type = FieldType::Guid, .flags = Flag::NotLogged});
    // Builds one full row for the delta from a few named values; columns not named stay null. It
    // sizes the row from delta.fields, so the field list must be complete before the first call,
    // and each name must be in it because the index is used unchecked.
    auto row = [&](std::vector<std::pair<const char*, Value>> values) {
        std::vector<Value> out(delta.fields.size());
        for (const auto& [name, v] : values)
            out[size_t(delta.fieldIndex(name))] = v;
        return out;
    };
    // The old values come first and the new ones second. FileChecksum is given only on the new
    // side, so its old value is null.
    delta.changes.push_back({7, data::ChangeStatus::Update,
                             row({{"DocumentId", Value(7)},
                                  {"DocumentName", Value("old name")},
                                  {"FileData", Value::blob(bytes("old"))}}),
                             row({{"DocumentId", Value(7)},
                                  {"DocumentName", Value("new name")},
                                  {"FileChecksum", Value(int64_t(99))},
                                  {"FileData", Value::blob(bytes("new"))}})});

    // The rules work directly on this delta: what their setters write is found in delta.changes[0]
    // further down.
    auto rules = data::changeRulesRegistry().create(Documents2Definition::ProcessorId, delta);
    // A cast to a reference throws std::bad_cast if the registry made rules of another type, so
    // the test fails here before any accessor is used.
    auto& change = dynamic_cast<IDocuments2Delta&>(*rules);
    EXPECT_EQ(change.GetDocumentName(), "new name");
    EXPECT_EQ(change.GetOldDocumentName(), "old name");
    EXPECT_EQ(change.GetFileChecksum(), 99);
    EXPECT_TRUE(change.GetOldFileChecksumIsNull());
    // The old side follows the same convention as the client rules: a null number reads as 0, and
    // the IsNull accessor above tells the difference.
    EXPECT_EQ(change.GetOldFileChecksum(), 0);

    change.SetDocumentNameIsNull(false);
    EXPECT_EQ(change.GetDocumentName(), "new name");
    change.SetPublish(true);
    change.SetUpdateDate(45000.5);
    // Looks into the delta itself instead of using the getter, to prove that the setter changed
    // the right column of the new values.
    EXPECT_EQ(delta.changes[0].newValues[size_t(delta.fieldIndex("Publish"))], Value(true));
    EXPECT_EQ(delta.changes[0].newValues[size_t(delta.fieldIndex("UpdateDate"))], Value::dateTime(45000.5));
    // Only the new value becomes null; the old name has to survive, since it records the state
    // before the change.
    change.SetDocumentNameIsNull(true);
    EXPECT_TRUE(change.GetDocumentNameIsNull());
    EXPECT_FALSE(change.GetOldDocumentNameIsNull());

    // The binary field: new value in the stream, old one in a stream of its own.
    data::FieldStream& s = change.GetFileData();
    EXPECT_EQ(s.bytes(), bytes("new"));
    EXPECT_EQ(change.GetOldFileData()->bytes(), bytes("old"));
    // No edit call is needed here, unlike on a client table: the write goes straight into the new
    // values of the change, and the old stream keeps its own bytes.
    s.assign(bytes("replaced"));
    EXPECT_EQ(delta.changes[0].newValues[size_t(delta.fieldIndex("FileData"))], Value::blob(bytes("replaced")));
    EXPECT_EQ(change.GetOldFileData()->bytes(), bytes("old"));

    // A change has no table to move on.
    data::TableOperations& ops = change;
    // The calls go through the TableOperations base, which the change interface shares with client
    // tables. They compile for a change as well and can be refused only at run time.
    try {
        ops.first();
        FAIL() << "no exception";
    } catch (const data::NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "This method is not supported on the Business Processor Rule, but only on the client.");
    }
    EXPECT_THROW((void)ops.recordCount(), data::NotSupportedError);
    EXPECT_THROW(ops.locate("DocumentId", Value(7)), data::NotSupportedError);
}

TEST(ChangeRules, ProductDocumentChangesAreRegisteredAndTyped)
{
    data::DeltaTable delta;
    delta.tableName = "ProductDocuments";
    for (const auto& f : ProductDocumentsDefinition::Fields())
        delta.fields.push_back(f);
    // An insert has no earlier state, so the old side is five nulls, one for each field. The
    // values are listed by position, which works because the fields were copied in definition
    // order.
    delta.changes.push_back({1, data::ChangeStatus::Insert, std::vector<Value>(5),
                             {Value(3), Value("12"), Value(5), Value(), Value()}});
    auto rules = data::changeRulesRegistry().create(ProductDocumentsDefinition::ProcessorId, delta);
    auto& change = dynamic_cast<IProductDocumentsDelta&>(*rules);
    EXPECT_EQ(change.GetProductId(), 3);
    EXPECT_EQ(change.GetDocumentId(), 12); // text converts to the accessor's type
    // The old side of an insert reads as null even though the new side has values.
    EXPECT_TRUE(change.GetOldOrderIsNull());
    change.SetOrder(10);
    EXPECT_EQ(change.GetOrder(), 10);
    // The change registry knows processor identifiers only. A client rules identifier throws at
    // creation, so a mix-up of the two cannot yield an object of the wrong kind.
    EXPECT_THROW(data::changeRulesRegistry().create(ProductDocumentsDefinition::ZrRulesId, delta), data::DataError);
}
