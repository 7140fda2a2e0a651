// Copies between record versions and families, binary round trips of contract
// records, the exact wire names of look-alike fields, and the bulk e-mail fault.
#include "Bytes.h"
#include "RecordingSerializer.h"
#include "Records.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using remoting::Currency;

namespace {

// Encodes a record and decodes it again as T. The class check compares descriptor addresses, so an
// object of a class derived from T also counts as a failure and yields null; callers must assert
// on the result before using it.
template <class T>
std::unique_ptr<T> roundTrip(const remoting::Structure& value)
{
    auto back = remoting::decodeBinary(remoting::encodeBinary(value), T::classInfo_);
    if (!back || &back->classInfo() != &T::classInfo_)
        return nullptr;
    // The cast is sound because the check above proved the exact class. Release hands the object
    // over, so the returned pointer becomes its single owner.
    return std::unique_ptr<T>(static_cast<T*>(back.release()));
}

// A text field reached through the record's descriptor, so one table can
// cover records of many classes.
std::string& text(remoting::Structure& record, const char* field)
{
    // The kind must be checked before the cast below: slot gives an untyped address inside the
    // record, and reading it as std::string is valid for a text field alone.
    const remoting::FieldInfo* f = record.findField(field);
    if (!f || f->kind != remoting::Kind::String) {
        ADD_FAILURE() << record.ClassName() << " has no text field " << field;
        // ADD_FAILURE records the failure but does not stop the test, so a reference must still be
        // returned. The string is static because it has to outlive this call.
        static std::string none;
        return none;
    }
    return *static_cast<std::string*>(f->slot(static_cast<void*>(&record)));
}

// Tells whether the needle occurs as one unbroken run of bytes anywhere in the haystack; where it
// occurs is not reported, so a test that cares about the offset has to compare a slice instead.
bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

} // namespace

TEST(Assign, OlderProductIntoNewerCopiesTheSharedFieldsAndKeepsTheRest)
{
    zrProduct10 source;
    source.setProductID(10);
    source.setUpdatedate("2024-02-03");
    // Raw units are ten-thousandths, so 123456 stands for 12.3456.
    source.setMSRPPrice(Currency::fromRaw(123456));
    source.setOnLanding(true);
    source.Sizes()->AddNew()->setSize("6x9");

    zrProduct13 target;
    target.setProductID(99);
    target.setCustomCategory("kept");
    target.setUPC("012345678905");
    // A single blank feature is enough here: the count of 1 checked at the end would drop to 0 if
    // Assign cleared arrays that the source does not have.
    target.ProductFeatures()->Add(std::make_unique<zrProductFeature>());

    target.Assign(&source);
    EXPECT_EQ(target.ProductID(), 10);
    EXPECT_EQ(target.Updatedate(), "2024-02-03");
    EXPECT_EQ(target.MSRPPrice().raw, 123456);
    EXPECT_TRUE(target.OnLanding());
    // This one is an ASSERT because the next lines dereference item 0.
    ASSERT_EQ(target.Sizes()->Count(), 1);
    EXPECT_EQ(target.Sizes()->GetItems(0)->Size(), "6x9");
    // Different addresses show that the nested item was cloned. If both arrays held the same
    // object, each record would depend on the other's lifetime.
    EXPECT_NE(target.Sizes()->GetItems(0), source.Sizes()->GetItems(0));
    // Fields of versions 11 to 13 are not the source's to give.
    EXPECT_EQ(target.CustomCategory(), "kept");
    EXPECT_EQ(target.UPC(), "012345678905");
    EXPECT_EQ(target.ProductFeatures()->Count(), 1);
}

TEST(Assign, NewerProductIntoOlderCopiesWhatTheOlderHas)
{
    zrProduct13 source;
    source.setProductID(13);
    source.setOnLanding(true);
    source.setUPC("not copied");
    source.Specs()->AddNew()->setProductSpec("12V");

    zrProduct10 target;
    // The target starts with two specs and the source has one. A final count of 1 therefore means
    // the contents were replaced; appending would give 3, and overwriting in place would leave 2.
    target.Specs()->AddNew()->setProductSpec("old");
    target.Specs()->AddNew()->setProductSpec("old too");
    target.Assign(&source);
    EXPECT_EQ(target.ProductID(), 13);
    EXPECT_TRUE(target.OnLanding());
    ASSERT_EQ(target.Specs()->Count(), 1);
    EXPECT_EQ(target.Specs()->GetItems(0)->ProductSpec(), "12V");
    // The items were copied into an array of the target's own, so later changes to the source's
    // specs do not reach it.
    EXPECT_NE(target.Specs(), source.Specs());
}

TEST(Assign, ProductIntoVehicleProductGroupsOfTheOtherContract)
{
    zrProduct4 product;
    product.setProductID(4);
    product.setPartNumber("PN-4");
    product.setApplicationNotes("fits 2004+");
    product.AttributeGroups()->Add(7);

    // zrVehicleProductGroup3 builds on zrProduct4, so every product field set above has a place
    // here. The two ids are its own and are filled beforehand to show that Assign leaves them
    // alone.
    zrVehicleProductGroup3 group3;
    group3.setAttributeGroupId(5);
    group3.setVehicleId(6);
    group3.Assign(&product);
    EXPECT_EQ(group3.ProductID(), 4);
    EXPECT_EQ(group3.PartNumber(), "PN-4");
    EXPECT_EQ(group3.ApplicationNotes(), "fits 2004+");
    EXPECT_EQ(group3.AttributeGroups()->values(), (std::vector<int32_t>{7}));
    EXPECT_NE(group3.AttributeGroups(), product.AttributeGroups());
    EXPECT_EQ(group3.AttributeGroupId(), 5);
    EXPECT_EQ(group3.VehicleId(), 6);

    // A zrVehicleProductGroup3 is a zrProduct2 but no zrVehicleProductGroup:
    // only the product fields cross.
    zrVehicleProductGroup group;
    // The source holds 5 in AttributeGroupId, which differs from this field in the last letter's
    // case. Keeping -1 proves that the look-alike is not matched by a case-blind name comparison.
    group.setAttributeGroupID(-1);
    group.Assign(&group3);
    EXPECT_EQ(group.ProductID(), 4);
    EXPECT_EQ(group.PartNumber(), "PN-4");
    EXPECT_EQ(group.AttributeGroupID(), -1);
}

TEST(Assign, VersionsShareFieldsButRestartedFamiliesShareNothing)
{
    struct Row {
        const char* source;
        const char* target;
        const char* field;      // a text field both classes have
        const char* targetOnly; // a text field of the target alone, or nullptr
        bool copies;
    };
    // The upper rows pair classes with a shared ancestry, in both directions: an older source into
    // a newer target and the reverse. The lower rows pair classes whose numbers suggest kinship
    // but whose bases do not meet.
    const Row rows[] = {
        {"zrLoginInfo3", "zrLoginInfo5", "Username", "InnerHTTPReferrer", true},
        {"zrLoginResult18", "zrLoginResult19", "SessionId", "AssocDistributorId", true},
        {"zrLoginResult19", "zrLoginResult18", "SessionId", nullptr, true},
        {"zrLoginResult15", "zrLoginResult16", "SerialPrefix", "HomepagePath", true},
        {"zrRetailerVehicleResponse7", "zrRetailerVehicleResponse8", "VehicleName", "VehicleExceptionMessage", true},
        {"zrPendingAttributeValue", "zrPendingAttributeValue2", "AttributeValue", "CurrentValue", true},
        {"zrCompany11", "zrCompany8", "CompanyName", nullptr, true},
        // Restarts: same field names, no class in common.
        {"zrRetailerVehicleResponse8", "zrRetailerVehicleResponse9", "VehicleName", nullptr, false},
        {"zrRetailerVehicleResponse9", "zrRetailerVehicleResponse8", "VehicleName", nullptr, false},
        {"zrRetailerVehicleResponse4", "zrRetailerVehicleResponse5", "VehicleName", nullptr, false},
        {"zrLoginResult16", "zrLoginResult17", "SessionId", nullptr, false},
        {"zrLoginResult14", "zrLoginResult15", "SerialPrefix", nullptr, false},
        {"zrProductCategory2", "zrProductCategory4", "Category", nullptr, false},
        {"zrProductCategory4", "zrProductCategory2", "Category", nullptr, false},
        {"zrCompany7", "zrCompany8", "CompanyName", nullptr, false},
        {"zrCompany8", "zrCompany7", "CompanyName", nullptr, false},
        {"zrDocumentCategory", "zrDocumentCategory2", "Category", nullptr, false},
        {"zrProductDumpCompany", "zrProductDump", "CompanyName", nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " into " + row.target);
        const auto source = create(row.source);
        const auto target = create(row.target);
        ASSERT_TRUE(source && target);
        // Both sides get different text before the copy, so the value found afterwards tells which
        // of them it came from. Filling the target after Assign would hide the result.
        text(*source, row.field) = "source";
        text(*target, row.field) = "target";
        if (row.targetOnly)
            text(*target, row.targetOnly) = "target only";
        // Assigning an unrelated record must be accepted quietly. For the restarted families it is
        // a call that changes nothing in the checked field, not an error.
        EXPECT_NO_THROW(target->Assign(source.get()));
        EXPECT_EQ(text(*target, row.field), row.copies ? "source" : "target");
        if (row.targetOnly) {
            EXPECT_EQ(text(*target, row.targetOnly), "target only");
        }
    }
}

TEST(RoundTrip, ArrayElementKeepsItsOwnLaterVersion)
{
    // The list is declared for zrProduct4 but accepts derived versions. The first element is a
    // zrProduct6 and the second a plain zrProduct4, so the decoder has to pick the class for each
    // element separately.
    zrProduct4Array list;
    auto p6 = std::make_unique<zrProduct6>();
    p6->setProductID(6);
    p6->setPartNumber("PN-6");
    p6->setApplicationNotes("notes");
    p6->setFitGuides(true);
    zrProductSize* size = p6->Sizes()->AddNew();
    size->setSizeType("Speaker");
    size->setSize("6x9");
    size->setDepth(2.75);
    // The move leaves p6 null, so everything on the element must be set before this line; from
    // here on the list owns it.
    list.Add(std::move(p6));
    auto p4 = std::make_unique<zrProduct4>();
    p4->setProductID(4);
    list.Add(std::move(p4));

    const std::vector<uint8_t> data = remoting::encodeBinary(list);
    // The element travels under its own class name.
    EXPECT_EQ(hex(std::vector<uint8_t>(data.begin(), data.begin() + 20)),
              hex(bytes("01 02 00 00 00 01 0A 00 00 00 'zrProduct6'")));

    auto back = remoting::decodeBinary(data, zrProduct4Array::classInfo_);
    ASSERT_TRUE(back);
    auto& array = static_cast<zrProduct4Array&>(*back);
    ASSERT_EQ(array.Count(), 2);
    // Must hold before the cast on the next line. If the decoder had built the declared zrProduct4
    // instead, reading FitGuides or Sizes through a zrProduct6 reference could be undefined
    // behaviour.
    ASSERT_EQ(&array[0]->classInfo(), &zrProduct6::classInfo_);
    const auto& got = static_cast<const zrProduct6&>(*array[0]);
    EXPECT_EQ(got.ProductID(), 6);
    EXPECT_EQ(got.PartNumber(), "PN-6");
    EXPECT_EQ(got.ApplicationNotes(), "notes");
    EXPECT_TRUE(got.FitGuides());
    ASSERT_EQ(got.Sizes()->Count(), 1);
    EXPECT_EQ(got.Sizes()->GetItems(0)->SizeType(), "Speaker");
    EXPECT_EQ(got.Sizes()->GetItems(0)->Size(), "6x9");
    EXPECT_EQ(got.Sizes()->GetItems(0)->Depth(), 2.75);
    EXPECT_EQ(&array[1]->classInfo(), &zrProduct4::classInfo_);
    EXPECT_EQ(array[1]->ProductID(), 4);
}

TEST(RoundTrip, PriceKeepsFourDecimalsExactly)
{
    zrProduct9 product;
    product.setMSRPPrice(Currency::fromDouble(12.3456));
    // Checks the conversion from double first, so that a failure further down points to the
    // encoding and not to rounding on the way in.
    ASSERT_EQ(product.MSRPPrice().raw, 123456);
    const std::vector<uint8_t> data = remoting::encodeBinary(product);
    // 123456 is hexadecimal 01E240, which gives 40 E2 01 with the lowest byte first, padded with
    // zeros to eight bytes.
    EXPECT_TRUE(contains(data, bytes("40 E2 01 00 00 00 00 00"))); // 123456 as 8 bytes
    auto back = roundTrip<zrProduct9>(product);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->MSRPPrice().raw, 123456);
    EXPECT_EQ(back->MSRPPrice().toDouble(), 12.3456);
}

TEST(RoundTrip, DateTimeAndTextDates)
{
    zrProductCategory4 category4;
    // The whole part counts days and the fraction is the time of day, so 45322.25 below is 06:00
    // on the following day. Halves and quarters are exact in binary, which allows comparison
    // without a tolerance.
    category4.setCreateDate(45321.5); // 2024-01-31 12:00
    category4.setUpdateDate(45322.25);
    auto back4 = roundTrip<zrProductCategory4>(category4);
    ASSERT_TRUE(back4);
    EXPECT_EQ(back4->CreateDate(), 45321.5);
    EXPECT_EQ(back4->UpdateDate(), 45322.25);

    zrProductCategory2 category2;
    category2.setCreateDate("1/31/2024 12:00:00 PM");
    // zrProductCategory2 keeps its dates as text, so nothing may parse or normalise them; a string
    // that is no date has to come back letter for letter.
    category2.setUpdateDate("not a date at all");
    auto back2 = roundTrip<zrProductCategory2>(category2);
    ASSERT_TRUE(back2);
    EXPECT_EQ(back2->CreateDate(), "1/31/2024 12:00:00 PM");
    EXPECT_EQ(back2->UpdateDate(), "not a date at all");
}

TEST(RoundTrip, LookAlikeFieldNamesTravelUnderTheirOwnSpelling)
{
    struct Row {
        const char* record;
        const char* name;
        const char* other; // the spelling of another record
    };
    const Row rows[] = {
        {"zrProduct", "Updatedate", "UpdateDate"},
        {"zrVehicle", "UpdateDate", "Updatedate"},
        {"zrProduct", "CategoryID", "CategoryId"},
        {"zrProductCategory2", "CategoryId", "CategoryID"},
        {"zrVehicleProductGroup", "AttributeGroupID", "AttributeGroupId"},
        {"zrVehicleProductGroup3", "AttributeGroupId", "AttributeGroupID"},
        {"zrProductFeature", "value", "Value"},
        {"zrLogoutInfo", "SessionID", "SessionId"},
        {"zrLoginResult15", "SessionId", "SessionID"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.record) + "." + row.name);
        const auto record = create(row.record);
        ASSERT_TRUE(record);
        RecordingSerializer rec(false);
        record->WriteComplex(rec);
        const std::vector<std::string> names = rec.names();
        // The comparison is case-sensitive. Exactly one hit also rules out a field written twice,
        // once by a base and once by the derived class.
        EXPECT_EQ(std::count(names.begin(), names.end(), row.name), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), row.other), 0);
    }
}

TEST(BulkEmailException, OwnPartOnTheBinaryMessage)
{
    zrBulkEmailException sent("Some messages were not sent");
    zrEmailException* error = sent.Errors()->AddNew();
    error->setEmailAddress("a@b.c");
    error->setExceptionClass("X");
    error->setMessage("bad");
    error->setHelpContext(7);
    error->setErrorCode(5);
    // Adds an empty slot. It still counts as an item and must keep its place, so the receiver sees
    // two entries with the second one null.
    sent.Errors()->Add(std::unique_ptr<zrEmailException>());

    remoting::ByteBuffer data;
    remoting::BinaryWriter writer(data);
    // Writes just the part the class adds to an exception: the expected bytes begin directly with
    // the array and hold neither the fault's class name nor its message.
    sent.WriteException(writer);
    // The fields go out in alphabetical order, not in the order of the setter calls above:
    // ErrorCode comes before ExceptionClass and HelpContext before Message. The class name has 16
    // letters, and each text is preceded by its length.
    const std::string expected = "01 " + le32(2) +                          // the array
                                 " 01 " + le32(16) + " 'zrEmailException'" + // first item
                                 le32(5) + " 'a@b.c' " +                     // EmailAddress
                                 le32(5) + " " +                             // ErrorCode
                                 le32(1) + " 'X' " +                         // ExceptionClass
                                 le32(7) + " " +                             // HelpContext
                                 le32(3) + " 'bad'" +                        // Message
                                 " 00";                                      // second item, absent
    EXPECT_EQ(hex(data), hex(bytes(expected)));

    // A fault of that class name, in any case, comes back as the class with its errors.
    remoting::BinaryReader reader(data);
    try {
        // The class name and message are passed separately, and the reader supplies the remaining
        // bytes, from which the errors are rebuilt.
        remoting::raiseServerFault("ZRBULKEMAILEXCEPTION", "Some messages were not sent", &reader);
        FAIL() << "no exception";
    } catch (const zrBulkEmailException& e) {
        // The client side puts a fixed prefix before the server's text, so what() differs from the
        // message that was sent.
        EXPECT_STREQ(e.what(), "An exception was raised on the server: Some messages were not sent");
        ASSERT_EQ(e.Errors()->Count(), 2);
        const zrEmailException* got = e.Errors()->GetItems(0);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->EmailAddress(), "a@b.c");
        EXPECT_EQ(got->ExceptionClass(), "X");
        EXPECT_EQ(got->Message(), "bad");
        EXPECT_EQ(got->HelpContext(), 7);
        EXPECT_EQ(got->ErrorCode(), 5);
        EXPECT_EQ(e.Errors()->GetItems(1), nullptr);
    }
}

TEST(BulkEmailException, ErrorsNeverSetGoOutAsAPresentEmptyArray)
{
    zrBulkEmailException fresh("x");
    remoting::ByteBuffer data;
    remoting::BinaryWriter writer(data);
    fresh.WriteException(writer);
    // The byte 01 marks the array as present and the four zero bytes are its count. An absent
    // array would be the single byte 00, as for the missing item in the test above.
    EXPECT_EQ(hex(data), "01 00 00 00 00");
    // The test did not touch Errors(), yet the array exists after the write, so code that peeks at
    // the field later finds an empty array and not null.
    EXPECT_NE(fresh.peekObject("Errors"), nullptr);
}

TEST(BulkEmailException, CopiesOwnTheirErrors)
{
    zrBulkEmailException source("boom");
    source.Errors()->AddNew()->setEmailAddress("a@b.c");
    source.Errors()->AddNew()->setEmailAddress("d@e.f");

    zrBulkEmailException copy(source);
    zrBulkEmailException assigned("old");
    assigned.Assign(&source);
    // The change comes after both copies were made. A copy that shared the item would show
    // "changed" in the loop below.
    source.Errors()->GetItems(0)->setEmailAddress("changed");
    // The copy constructor and Assign must give the same result; for the assigned object this
    // includes replacing its old message.
    for (const zrBulkEmailException* target : {&copy, &assigned}) {
        EXPECT_STREQ(target->what(), "boom");
        ASSERT_EQ(target->Errors()->Count(), 2);
        EXPECT_NE(target->Errors(), source.Errors());
        EXPECT_NE(target->Errors()->GetItems(0), source.Errors()->GetItems(0));
        EXPECT_EQ(target->Errors()->GetItems(0)->EmailAddress(), "a@b.c");
        EXPECT_EQ(target->Errors()->GetItems(1)->EmailAddress(), "d@e.f");
    }
}

TEST(EmailAttachment, CopyLeavesTheSourceStreamAlone)
{
    zrEmailAttachment source;
    // Ten bytes with the position at 4 expose a copy that starts at the current position: it would
    // take 6 bytes and miss the first four.
    source.Content()->setBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    source.Content()->setPosition(4);
    source.setFileName("manual.pdf");

    zrEmailAttachment target;
    target.Content()->setBytes({7, 7, 7});
    target.Assign(&source);
    EXPECT_EQ(source.Content()->position(), 4u);
    EXPECT_NE(target.Content(), source.Content());
    EXPECT_EQ(target.Content()->bytes(), source.Content()->bytes());
    EXPECT_EQ(target.FileName(), "manual.pdf");

    // The copy's bytes are its own.
    source.Content()->write("x", 1);
    // The write landed at position 4 of the source, over the byte with value 5. The target still
    // has 5 there, so the buffers are separate.
    EXPECT_EQ(target.Content()->bytes()[4], 5);

    // Every byte goes out, wherever the stream stands.
    target.Content()->setPosition(target.Content()->size());
    // With the position at the end, an encoder that read from the current position would send no
    // content at all.
    auto back = roundTrip<zrEmailAttachment>(target);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Content()->bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // A source that never had a stream takes the target's away.
    zrEmailAttachment none;
    target.Assign(&none);
    // Content() supplies a stream even on a fresh attachment, as the start of this test relies on,
    // so the absence has to be checked through peekBinary.
    EXPECT_EQ(target.peekBinary("Content"), nullptr);
}
