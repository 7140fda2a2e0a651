// Field orders of contract records: the sorted order every binary message uses
// (inherited fields included) and the strict, level-by-level order.
#include "RecordingSerializer.h"
#include "Records.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUpdates_Intf.h"
#include "zrUsers_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Notes the fields of one record without descending into nested values, so
// a record's own order is all that is seen.
class TopLevelRecorder : public RecordingSerializer {
public:
    using RecordingSerializer::RecordingSerializer;

    // Stores one entry in the "<method> <field>" form that strictWrite later splits, and ignores
    // the value, its class and the last argument. Nothing is written for the nested record, so its
    // fields cannot mix with those of the outer one.
    void writeStruct(std::string_view n, const remoting::Structure*, const remoting::ClassInfo&, int) override
    {
        calls.push_back("WriteStruct " + std::string(n));
    }
    // The same for arrays: one entry for the field, however many items it holds and even if the
    // pointer is null. AttributeGroups of zrProduct16 therefore appears once, as "WriteArray
    // AttributeGroups".
    void writeArray(std::string_view n, const remoting::Array*, const remoting::ClassInfo&, int) override
    {
        calls.push_back("WriteArray " + std::string(n));
    }
};

// The calls of a strict write as "ChangeClass <class>" and bare field names.
std::vector<std::string> strictWrite(const remoting::Structure& record)
{
    // True asks the recorder for the strict order, false for the sorted one. The record reads this
    // from the serializer during WriteComplex, so it is fixed before the write begins.
    TopLevelRecorder rec(true);
    record.WriteComplex(rec);
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start, so it works as a prefix test. Level
    // announcements are kept whole, while other entries lose all up to the first space:
    // "WriteStruct Version" becomes "Version". An entry without a space would stay whole, because
    // npos + 1 wraps to 0. Dropping the method name means that this list checks order and names,
    // not the kind of each field.
    for (const std::string& call : rec.calls)
        out.push_back(call.rfind("ChangeClass ", 0) == 0 ? call : call.substr(call.find(' ') + 1));
    return out;
}

// One class in an inheritance chain together with the fields it adds itself. Fields from its base
// classes belong to the levels before it, so a row lists its levels from the base class down to
// the record's own class.
struct Level {
    const char* cls;
    std::vector<std::string> fields;
};

std::vector<std::string> expectedStrict(const std::vector<Level>& levels)
{
    // Flattens the levels into the form strictWrite returns, so that the two can be compared
    // directly. The zrVersion row becomes "ChangeClass zrVersion", "Major", "Minor", "Release",
    // "Build". A level without fields would still give its one announcement.
    std::vector<std::string> out;
    for (const Level& level : levels) {
        out.push_back(std::string("ChangeClass ") + level.cls);
        out.insert(out.end(), level.fields.begin(), level.fields.end());
    }
    return out;
}

} // namespace

// Writes each record in sorted mode and compares the names of its fields with a list kept by hand.
// No field names precede the values in the binary bytes checked by GoldenRequests, so a field that
// moves would be read as another one; that makes the exact position of every name matter, not just
// its presence.
TEST(WireOrder, SortedOrderOfRepresentativeRecords)
{
    struct Row {
        const char* record;
        std::vector<std::string> order;
    };
    // Names sort without regard to letter case. In zrProduct16, ManufacturerID comes before
    // MAPPrice because n precedes p, though by character code the capital A would put MAPPrice
    // first. Likewise Sizes comes before SKU, and UPC before Updatedate. A new field goes where
    // its name sorts, even between older ones: zrVehicle3 has DefaultTrimLevel between CreateDate
    // and Deleted. An empty list, as for zrProductAccessory, means that the record must write no
    // field at all.
    const std::vector<Row> rows = {
        {"zrVehicle",
         {"BodyType", "CreateDate", "Deleted", "Make", "Model", "Publish", "Trim", "UpdateDate", "VehicleID",
          "VideoBodyType", "Year"}},
        {"zrVehicle2",
         {"BodyType", "CreateDate", "Deleted", "Make", "Model", "Publish", "RightHandDrive", "Trim", "UpdateDate",
          "VehicleID", "VideoBodyType", "Year"}},
        {"zrVehicle3",
         {"BodyType", "CreateDate", "DefaultTrimLevel", "Deleted", "Make", "Model", "Publish", "RightHandDrive", "Trim",
          "UpdateDate", "VehicleID", "VideoBodyType", "Year"}},
        {"zrVehicleMake", {"HasVehicles", "Make", "MakeID"}},
        {"zrVehicleModel", {"HasVehicles", "Model", "ModelID"}},
        {"zrVehicleBodyType", {"BodyType", "BodyTypeID"}},
        {"zrIntegerIntegerArray", {"Id", "Items"}},
        {"zrOrderedPair", {"Caption", "Id", "Order"}},
        {"zrProduct16",
         {"Active", "ApplicationNotes", "AttributeGroups", "AttributeValues", "AvailableInStore", "AvailableOnline",
          "CategoryID", "CategoryIds", "CreateDate", "CustomCategory", "DeletedCategoryIds", "Description",
          "DynamicProductDetails", "EndYear", "FitGuides", "Image", "Instructions", "LargeDescription", "Link",
          "ListPrice", "Manufacturer", "ManufacturerID", "MAPPrice", "MSRPPrice", "OnLanding", "OnlinePrice",
          "OrderForms", "PartNumber", "ProductAttributeValues", "ProductFeatures", "ProductID", "RequiredAccessory",
          "Sizes", "SKU", "SpecialOrder", "SpecialPrice", "Specs", "StartYear", "StorePrice", "Universal", "UPC",
          "Updatedate", "VehicleGuides"}},
        {"zrProductManufacturer2",
         {"Address1", "Address2", "City", "Country", "Deleted", "Email", "Fax", "FitGuide", "Manufacturer",
          "ManufacturerID", "Phone", "PostalCode", "Region", "Website"}},
        {"zrFitGuideAttribute3", {"AttributeId", "Caption", "Divider", "FitGuideAttributeId", "Order", "Value"}},
        {"zrAttributeCategory",
         {"Attributes", "Categories", "Category", "CategoryID", "Groups", "HasAttributes", "HasCategories",
          "HasGroups", "Order"}},
        {"zrProductCategory4",
         {"Categories", "Category", "CategoryId", "CreateDate", "Deleted", "FlattenedName", "HasCategories",
          "HasNonUniversalProducts", "HasProducts", "ParentCategoryId", "UpdateDate"}},
        {"zrCall2",
         {"Application", "ApplicationId", "CallerEmail", "CallerName", "CallId", "CallNotes", "CallSolution",
          "CloseDate", "CompanyId", "CompanyName", "EndTime", "PhoneNumber", "ProductId", "ProductModel", "Startdate",
          "StartTime", "Subject", "Tasks", "TotalTime", "UserId", "UserName", "VehicleId", "VehicleModel",
          "VehicleName"}},
        {"zrCompanyProduct9",
         {"ApplicationNotes", "AvailableInStore", "AvailableOnline", "Category", "CategoryId", "CompanyPartNumber",
          "CorrelatedId", "CreateDate", "Description", "FitGuides", "LargeDescription", "Link", "Manufacturer",
          "ManufacturerId", "MAPPrice", "MSRPPrice", "OnLanding", "OnlinePrice", "OrderForms", "PartNumber",
          "ProductId", "Quantity", "Recommended", "Required", "SKU", "SpecialOrder", "SpecialPrice", "StorePrice",
          "Universal", "UpdateDate", "VehicleGuides"}},
        {"zrProductDump2",
         {"Active", "AvailableInStore", "AvailableOnline", "Brand", "Category", "CompanyId", "CompanyName",
          "CreateDate", "Description", "Height", "IgnoreState", "ImageURL", "IsMatched", "ListPrice", "Model",
          "OnlinePrice", "PartNumber", "ProductDumpId", "ProductId", "SKU", "SpecialOrder", "SpecialPrice",
          "StorePrice", "UPC", "UpdateDate"}},
        {"zrRetailerVehicleResponse9",
         {"FitGuideAttributes", "ImageInformation", "InstallPartInformation", "NoProductFitsMessage",
          "ProductCategories", "ProductFitsMessage", "Products", "RadioInformation", "ShowInstallAccessories",
          "ShowProductFitMessages", "ShowRadioFit", "ShowSpeakerFit", "SpeakerInformation",
          "VehicleExceptionMessage", "VehicleName"}},
        {"zrRetailerVehicleRequest4",
         {"CustomCategory", "InstallParts", "ProductAttributes", "ProductCategories", "ProductCategoryId", "Products",
          "RetailerId", "VehicleId"}},
        {"zrVehicleProductGroup3",
         {"ApplicationNotes", "AttributeGroupId", "AttributeGroups", "CategoryID", "CreateDate", "Description",
          "Image", "Instructions", "Link", "Manufacturer", "ManufacturerID", "PartNumber", "ProductID", "Universal",
          "Updatedate", "VehicleId"}},
        {"zrProductWire", {"AttributeCategoryId", "AttributeGroupId", "Description", "Order", "ProductWireId"}},
        {"zrProductAccessory", {}},
        {"zrLoginInfo5",
         {"ApplicationID", "ApplicationVersion", "HTTPReferrer", "InnerHTTPReferrer", "IPAddress", "Password",
          "Username"}},
        {"zrLoginInfo3", {"ApplicationID", "ApplicationVersion", "IPAddress", "Password", "Username"}},
        {"zrStructureDates3", {"Attributes", "CommonInstalls", "Documents", "HorizontalStructure", "Products"}},
        {"zrLoginResult19",
         {"AppBillingRate", "AssocDistributorId", "AuthorizedUse", "BillingRate", "CanAdmin", "CanCall", "CanEdit",
          "CanLocal", "CanSelect", "CanSynch", "CanTask", "CanWebAdmin", "CompanyId", "ForumAuthorId", "HomepagePath",
          "LastNPDSubmission", "LoginDateTime", "Member", "SchedulingInfo", "SerialPrefix", "Services", "SessionId",
          "StructureDates", "TARVOLevel", "TopTierApp", "VehicleSubscriptionInfo"}},
        {"zrCompany8",
         {"Active", "Address1", "Address2", "AppKey", "Application", "ApplicationVersion", "BilledDate",
          "BillingPeriod", "BillingRate", "City", "CompanyId", "CompanyName", "Contact", "Country", "CreateDate",
          "Deleted", "Distributor", "Email", "ExpireDate", "Fax", "FitGuide", "LastLoginDate", "Locales",
          "ManufacturerId", "Notes", "PaidDate", "Phone", "PostalCode", "Region", "RegisteredCompany",
          "RegisteredEmail", "Registrations", "SteeringWheelSide", "TARVOLevel", "TempAppKey", "UpdateDate",
          "UpdatedBy", "Users", "VehicleCount"}},
        {"zrCompany11",
         {"Active", "Address1", "Address2", "AppKey", "Application", "ApplicationVersion", "AppServices",
          "BilledDate", "BillingPeriod", "BillingRate", "City", "CompanyId", "CompanyName", "Contact", "Country",
          "CreateDate", "Deleted", "Distributor", "Email", "EmailActive", "ExpireDate", "Fax", "FitGuide",
          "LastLoginDate", "Locales", "ManufacturerId", "Notes", "PaidDate", "Phone", "PostalCode", "Region",
          "RegisteredCompany", "RegisteredEmail", "Registrations", "Scheduling", "SteeringWheelSide", "TARVOLevel",
          "TempAppKey", "TotalBillingRate", "UpdateDate", "UpdatedBy", "Users", "VehicleCount"}},
        {"zrEmailException", {"EmailAddress", "ErrorCode", "ExceptionClass", "HelpContext", "Message"}},
        {"zrEmailAttachment", {"Content", "ContentId", "FileName", "Related"}},
        {"zrVersion", {"Build", "Major", "Minor", "Release"}},
        {"zrUpdatesRequest", {"ApplicationId", "Version"}},
        {"zrUpdatesResponse", {"DownloadUrl", "Version", "WhatsNew"}},
        {"zrVehicleBrowse5",
         {"BodyType", "BodyTypeId", "CreateDate", "Make", "Model", "ModelId", "Publish", "RightHandDrive", "Trim",
          "UpdateDate", "VehicleID", "Year"}},
        {"zrVehicleInfo3",
         {"BodyType", "MakeID", "Model", "RightHandDrive", "Trim", "ValueList", "VehicleID", "VideoBodyType", "Year"}},
        {"zrPendingAttributeValue2",
         {"Accepted", "AttributeCaption", "AttributeId", "AttributeValue", "CompanyId", "CreateDate", "CurrentValue",
          "Deny", "PendingId", "UpdateDate", "VehicleId", "VehicleName"}},
        {"zrAdvisory",
         {"Advisory", "AdvisoryId", "CategoryId", "CompanyId", "CreateDate", "Denied", "ImageURL", "Pending", "Title",
          "UpdateDate", "Username", "VehicleId"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        // Records are made from their names, so the tables need no C++ type for each row.
        const auto record = create(row.record);
        // A name that yields no record ends the test here, since the write below dereferences the
        // pointer. The trace names the row, but the rows after it are not checked.
        ASSERT_TRUE(record);
        // A new recorder for each row, because the calls pile up in its list and would otherwise
        // include the fields of earlier records.
        TopLevelRecorder rec(false);
        record->WriteComplex(rec);
        // Sorted mode merges all inheritance levels into one list, so it must announce none of
        // them. zrProduct16 has sixteen levels in the strict table below, and none may show up
        // here.
        EXPECT_TRUE(rec.names("ChangeClass").empty());
        // Comparing the whole list makes a field that was added, removed or renamed fail as well
        // as one that moved.
        EXPECT_EQ(rec.names(), row.order);
    }
}

// Writes the records in strict mode, where the fields are not sorted: each class in the chain is
// announced and then followed by its own fields in a fixed order. The same fields appear as in
// sorted mode, only grouped. For zrProduct16 these are the 43 names of the sorted list, spread
// over sixteen levels, which gives 59 entries with the announcements.
TEST(WireOrder, StrictOrderAnnouncesEachLevelBeforeItsOwnFields)
{
    struct Row {
        const char* record;
        std::vector<Level> levels;
    };
    // The order within a level is written out as it is, so it must not be tidied by name:
    // zrVersion has Major, Minor, Release, Build here but Build, Major, Minor, Release in the
    // sorted table. A new field belongs to the level of the class that declares it, and a new
    // class in a chain needs a level of its own after its base, as zrProductDump2 has after
    // zrProductDump.
    const std::vector<Row> rows = {
        {"zrProduct16",
         {
             {"zrProduct",
              {"ProductID", "CategoryID", "ManufacturerID", "Manufacturer", "PartNumber", "Description", "CreateDate",
               "Updatedate"}},
             {"zrProduct2", {"Link", "Image", "Instructions", "Universal"}},
             {"zrProduct3", {"AttributeGroups"}},
             {"zrProduct4", {"ApplicationNotes"}},
             {"zrProduct5", {"VehicleGuides", "FitGuides"}},
             {"zrProduct6", {"Sizes"}},
             {"zrProduct7", {"CategoryIds", "DeletedCategoryIds"}},
             {"zrProduct8", {"DynamicProductDetails", "Specs", "LargeDescription", "StartYear", "EndYear", "Active"}},
             {"zrProduct9",
              {"MSRPPrice", "MAPPrice", "OnlinePrice", "StorePrice", "SpecialPrice", "OrderForms", "AttributeValues"}},
             {"zrProduct10", {"OnLanding"}},
             {"zrProduct11", {"CustomCategory"}},
             {"zrProduct12", {"ProductFeatures"}},
             {"zrProduct13", {"UPC"}},
             {"zrProduct14", {"ListPrice"}},
             {"zrProduct15", {"SKU", "SpecialOrder", "AvailableInStore", "AvailableOnline", "ProductAttributeValues"}},
             {"zrProduct16", {"RequiredAccessory"}},
         }},
        {"zrCompanyProduct9",
         {
             {"zrCompanyProduct",
              {"ProductId", "Manufacturer", "PartNumber", "Description", "Link", "ApplicationNotes", "SKU",
               "CreateDate", "UpdateDate"}},
             {"zrCompanyProduct2", {"OnLanding"}},
             {"zrCompanyProduct3", {"Category"}},
             {"zrCompanyProduct4", {"SpecialOrder"}},
             {"zrCompanyProduct5",
              {"FitGuides", "OrderForms", "MSRPPrice", "MAPPrice", "OnlinePrice", "StorePrice", "SpecialPrice",
               "Quantity"}},
             {"zrCompanyProduct6", {"VehicleGuides"}},
             {"zrCompanyProduct7", {"LargeDescription", "CompanyPartNumber"}},
             {"zrCompanyProduct8",
              {"Required", "Recommended", "Universal", "CategoryId", "CorrelatedId", "ManufacturerId"}},
             {"zrCompanyProduct9", {"AvailableOnline", "AvailableInStore"}},
         }},
        {"zrProductDump2",
         {
             {"zrProductDump",
              {"ProductDumpId", "CompanyId", "CompanyName", "ProductId", "Brand", "SKU", "UPC", "Model", "PartNumber",
               "Description", "Height", "ListPrice", "Category", "ImageURL", "IgnoreState", "IsMatched", "CreateDate",
               "UpdateDate"}},
             {"zrProductDump2",
              {"AvailableOnline", "AvailableInStore", "SpecialOrder", "SpecialPrice", "StorePrice", "OnlinePrice",
               "Active"}},
         }},
        {"zrRetailerVehicleRequest4",
         {
             {"zrRetailerVehicleRequest", {"RetailerId", "VehicleId", "ProductCategories"}},
             {"zrRetailerVehicleRequest2", {"Products", "InstallParts"}},
             {"zrRetailerVehicleRequest3", {"ProductCategoryId", "CustomCategory"}},
             {"zrRetailerVehicleRequest4", {"ProductAttributes"}},
         }},
        // A restarted family names its class once.
        {"zrCompany8",
         {
             {"zrCompany8",
              {"CompanyId", "CompanyName", "Address1", "Phone", "Address2", "City", "Region", "PostalCode", "Country",
               "Fax", "Email", "Notes", "Active", "CreateDate", "ExpireDate", "Deleted", "Application", "Contact",
               "AppKey", "BillingRate", "BillingPeriod", "RegisteredCompany", "RegisteredEmail", "TempAppKey",
               "VehicleCount", "Registrations", "LastLoginDate", "TARVOLevel", "ManufacturerId", "BilledDate",
               "PaidDate", "UpdatedBy", "UpdateDate", "Locales", "Distributor", "Users", "FitGuide",
               "SteeringWheelSide", "ApplicationVersion"}},
         }},
        {"zrVersion", {{"zrVersion", {"Major", "Minor", "Release", "Build"}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        const auto record = create(row.record);
        // strictWrite takes a reference, so the pointer has to be checked before it is
        // dereferenced.
        ASSERT_TRUE(record);
        // One comparison covers the class names, their order, and the fields under each of them. A
        // field moved from one class to another in the chain fails here even though the sorted
        // list above would stay the same.
        EXPECT_EQ(strictWrite(*record), expectedStrict(row.levels));
    }
}
