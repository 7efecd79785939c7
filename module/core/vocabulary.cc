// The vocabulary's definitions. They live in this one file so that they are constructed in
// exactly this order at load time and destroyed in reverse order at unload.
#include "core/vocabulary.h"

#include "core/settings.h"

// ---- Group 1: module identity ----
const VOKString ModuleName("Quorvane Module");
// Taken from the environment during load, so changing the variable later has no effect on a
// running process. A variable that is set but empty counts as missing and gives the default
// address.
const VOKString VersionTrackerAddress = LoadVersionTrackerSetting();

// ---- Group 2: tags and action ----
const VOKTagName BannerAdTag("vokBannerAd");
// The text keeps its capitals for the host, while the key is taken over "vokcreditbank", so a page
// may spell the tag in any letter case.
const VOKTagName CreditBankTag("vokCreditBank");
const VOKTagName CreditCardTag("vokCreditCard");
// The only object here that is not const, because initialise requests assign the host's reply to
// it. Code that needs the current action name must read it here and not from
// banner_ad_db::kActionName.
VOKHashedName ClickThroughAction("BannerAd", VOKHashedName::kLowerCase);
// Holds pointers into the three tag objects, not copies. It must therefore stay below them in this
// file, where definition order is construction order, and is usable only while they live. The null
// lets a loop stop without knowing the count; a new tag needs a larger array and its entry before
// the null.
const char* const TagNameList[4] = {BannerAdTag.Text().Text(), CreditBankTag.Text().Text(),
                                    CreditCardTag.Text().Text(), nullptr};

namespace vocabulary {

// ---- Group 3: banner-ad parameters and keywords ----
namespace banner_ad {
// Words of this group are matched by key, so each must be built with kLowerCase; without it a page
// that wrote "MODE" would no longer match "mode".
const VOKHashedName kMode("mode", VOKHashedName::kLowerCase);
const VOKHashedName kGroup("group", VOKHashedName::kLowerCase);
const VOKHashedName kClient("client", VOKHashedName::kLowerCase);
const VOKHashedName kRotation("rotation", VOKHashedName::kLowerCase);
// The key is computed over "odbcdatasource", while Text() still gives the mixed spelling.
const VOKHashedName kOdbcDataSource("odbcDataSource", VOKHashedName::kLowerCase);
const VOKHashedName kOdbcUsername("odbcUsername", VOKHashedName::kLowerCase);
const VOKHashedName kOdbcPassword("odbcPassword", VOKHashedName::kLowerCase);
const VOKHashedName kHeaderColor("headerColor", VOKHashedName::kLowerCase);
const VOKHashedName kAdvancedSearch("advancedSearch", VOKHashedName::kLowerCase);
const VOKHashedName kDisplay("display", VOKHashedName::kLowerCase);
const VOKHashedName kAdmin("admin", VOKHashedName::kLowerCase);
const VOKHashedName kClientStats("clientStats", VOKHashedName::kLowerCase);
const VOKHashedName kRandom("random", VOKHashedName::kLowerCase);
const VOKHashedName kSequential("sequential", VOKHashedName::kLowerCase);
}  // namespace banner_ad

// ---- Group 4: banner-ad database, fields and link words ----
namespace banner_ad_db {
// This group holds plain strings, with no key that ignores letter case. They are used as spelt: a
// changed capital or space, as in "Ad Name", names something else.
const VOKString kDatabaseName("__VOKDB__Banner_Ads__");
const VOKString kGroupField("Group");
const VOKString kClientField("Client");
const VOKString kAdNameField("Ad Name");
const VOKString kActiveField("Active");
const VOKString kSalesMethodField("Sales Method");
const VOKString kProjectedHitsField("Projected Hits");
const VOKString kProjectedClicksField("Projected Clicks");
const VOKString kStartDateField("Start Date");
const VOKString kEndDateField("End Date");
const VOKString kHtmlCodeField("HTML Code");
const VOKString kImpressionsField("Impressions");
const VOKString kClickThrusField("Click Thrus");
// The same word as admin_button::kNext, but a string here and a keyword there, so the two cannot
// stand in for each other.
const VOKString kNextField("Next");
const VOKString kNextAllField("Next All");
// credit_bank_db::kIdField has the same text in an object of its own; changing one does not change
// the other.
const VOKString kIdField("VOKIDFIELD");
// These two short codes are separate from the field names "Impressions" and "Click Thrus" above
// and must not be swapped with them.
const VOKString kImpressionsMethod("IMP");
const VOKString kClickThrusMethod("CT");
// Equal to ClickThroughAction's text at load, but constant. After a host reply of "ClickThrough"
// the two differ, and this one still says "BannerAd".
const VOKString kActionName("BannerAd");
const VOKString kUrlArgument("url");
const VOKString kIdArgument("id");
// This initialiser does more than fill the string: it also records whether the key was random, and
// it aborts the process during load if there is neither a usable setting nor a random source. The
// value is raw bytes with an explicit length, so it may contain zeros. A setting that starts with
// "00" gives a first byte of 0, and code that read the key as a C string would see it as empty;
// use Length().
const VOKString kLinkKey = LoadLinkKeySetting();
}  // namespace banner_ad_db

// ---- Group 5: administration buttons ----
namespace admin_button {
const VOKHashedName kSearch("Search", VOKHashedName::kLowerCase);
const VOKHashedName kSearchNow("Search Now", VOKHashedName::kLowerCase);
const VOKHashedName kNew("New", VOKHashedName::kLowerCase);
// Lower-casing leaves spaces alone, so "Submit Record" and "SubmitRecord" have different texts to
// hash. Each button word must match its label space for space.
const VOKHashedName kSubmitRecord("Submit Record", VOKHashedName::kLowerCase);
const VOKHashedName kSave("Save", VOKHashedName::kLowerCase);
const VOKHashedName kDelete("Delete", VOKHashedName::kLowerCase);
// Written without a space, unlike "Submit Record" above; the same holds for "DeleteAllRecords"
// beside "Delete All".
const VOKHashedName kDeleteRecord("DeleteRecord", VOKHashedName::kLowerCase);
const VOKHashedName kDeleteAll("Delete All", VOKHashedName::kLowerCase);
const VOKHashedName kDeleteAllRecords("DeleteAllRecords", VOKHashedName::kLowerCase);
const VOKHashedName kView("View", VOKHashedName::kLowerCase);
const VOKHashedName kImport("Import", VOKHashedName::kLowerCase);
const VOKHashedName kImportNow("Import Now", VOKHashedName::kLowerCase);
const VOKHashedName kExport("Export", VOKHashedName::kLowerCase);
const VOKHashedName kExportNow("Export Now", VOKHashedName::kLowerCase);
const VOKHashedName kFirst("First", VOKHashedName::kLowerCase);
// The key is taken over the characters as they stand and entities are not decoded, so "&gt;&gt;"
// and ">>" need an object each. The same goes for the "<<" pair.
const VOKHashedName kNextEntities("&gt;&gt;", VOKHashedName::kLowerCase);
const VOKHashedName kNextArrows(">>", VOKHashedName::kLowerCase);
const VOKHashedName kPrevEntities("&lt;&lt;", VOKHashedName::kLowerCase);
const VOKHashedName kPrevArrows("<<", VOKHashedName::kLowerCase);
const VOKHashedName kNext("Next", VOKHashedName::kLowerCase);
const VOKHashedName kPrev("Prev", VOKHashedName::kLowerCase);
const VOKHashedName kCount("Count", VOKHashedName::kLowerCase);
}  // namespace admin_button

// ---- Group 6: administration posted-argument names ----
namespace admin_argument {
// The prefix is written out in every name and not derived from BannerAdTag, so renaming the tag
// would leave these arguments as they are.
const VOKString kAction("vokBannerAd_Action");
const VOKString kPrevAction("vokBannerAd_PrevAction");
const VOKString kSelectedDatabase("vokBannerAd_SelectedDatabase");
const VOKString kName("vokBannerAd_Name");
const VOKString kFieldName("vokBannerAd_FieldName");
const VOKString kFieldType("vokBannerAd_FieldType");
const VOKString kFieldIndexed("vokBannerAd_FieldIndexed");
const VOKString kFieldUnique("vokBannerAd_FieldUnique");
const VOKString kFieldLength("vokBannerAd_FieldLength");
const VOKString kConfirmation("vokBannerAd_Confirmation");
const VOKString kOrderField1("vokBannerAd_OrderField1");
const VOKString kOrderField2("vokBannerAd_OrderField2");
const VOKString kOrderField3("vokBannerAd_OrderField3");
// The text ends in "ID" although the constant ends in "Id"; the text is what appears in the page.
const VOKString kRecordId("vokBannerAd_RecordID");
const VOKString kRecordCount("vokBannerAd_RecordCount");
const VOKString kExportFilename("vokBannerAd_ExportFilename");
const VOKString kDecryptDuringExport("vokBannerAd_DecryptDuringExport");
const VOKString kImportFilename("vokBannerAd_ImportFilename");
const VOKString kEncryptDuringImport("vokBannerAd_EncryptDuringImport");
const VOKString kResultsPage("vokBannerAd_ResultsPage");
const VOKString kResultsPerPage("vokBannerAd_ResultsPerPage");
const VOKString kDesc("vokBannerAd_Desc");
const VOKString kNot("vokBannerAd_Not");
const VOKString kSearchString("vokBannerAd_SearchString");
// A start or end point is spread over six arguments: month, day and year here, then hour, minute
// and meridian below.
const VOKString kStartMonth("vokBannerAd_StartMonth");
const VOKString kStartDay("vokBannerAd_StartDay");
const VOKString kStartYear("vokBannerAd_StartYear");
const VOKString kEndMonth("vokBannerAd_EndMonth");
const VOKString kEndDay("vokBannerAd_EndDay");
const VOKString kEndYear("vokBannerAd_EndYear");
const VOKString kStartHour("vokBannerAd_StartHour");
const VOKString kStartMinute("vokBannerAd_StartMinute");
const VOKString kStartMeridian("vokBannerAd_StartMeridian");
const VOKString kEndHour("vokBannerAd_EndHour");
const VOKString kEndMinute("vokBannerAd_EndMinute");
const VOKString kEndMeridian("vokBannerAd_EndMeridian");
const VOKString kOldUsername("vokBannerAd_OldUsername");
}  // namespace admin_argument

// ---- Group 7: credit-bank parameters and keywords ----
namespace credit_bank {
// Has the same text, and so the same key, as banner_ad::kMode, but is a separate object, so either
// group can be changed without touching the other.
const VOKHashedName kMode("mode", VOKHashedName::kLowerCase);
const VOKHashedName kAmount("amount", VOKHashedName::kLowerCase);
const VOKHashedName kUsername("username", VOKHashedName::kLowerCase);
const VOKHashedName kGroup("group", VOKHashedName::kLowerCase);
// The capitals in "URL" matter only to Text(); a page that writes "allowedurl" matches as well.
const VOKHashedName kAllowedUrl("allowedURL", VOKHashedName::kLowerCase);
const VOKHashedName kDeniedUrl("deniedURL", VOKHashedName::kLowerCase);
const VOKHashedName kUnknownAccountUrl("unknownAccountURL", VOKHashedName::kLowerCase);
const VOKHashedName kOdbcDataSource("odbcDataSource", VOKHashedName::kLowerCase);
const VOKHashedName kOdbcUsername("odbcUsername", VOKHashedName::kLowerCase);
const VOKHashedName kOdbcPassword("odbcPassword", VOKHashedName::kLowerCase);
const VOKHashedName kDisplayLimit("displayLimit", VOKHashedName::kLowerCase);
const VOKHashedName kAdmin("admin", VOKHashedName::kLowerCase);
const VOKHashedName kIncrement("increment", VOKHashedName::kLowerCase);
const VOKHashedName kDecrement("decrement", VOKHashedName::kLowerCase);
// The key covers the whole word, so this does not match "decrement", although it begins with it.
const VOKHashedName kDecrementAndRedirect("decrementAndRedirect", VOKHashedName::kLowerCase);
const VOKHashedName kQueryCredits("queryCredits", VOKHashedName::kLowerCase);
const VOKHashedName kQueryUser("queryUser", VOKHashedName::kLowerCase);
const VOKHashedName kAddUser("addUser", VOKHashedName::kLowerCase);
const VOKHashedName kDeleteUser("deleteUser", VOKHashedName::kLowerCase);
}  // namespace credit_bank

// ---- Group 8: credit-bank database, fields and page words ----
namespace credit_bank_db {
const VOKString kDatabaseName("__VOKDB__Credit_Bank__");
const VOKString kGroupField("Group");
const VOKString kUsernameField("Username");
const VOKString kCreditsField("Credits");
const VOKString kGroupIdentifierField("Group Identifier");
const VOKString kIdField("VOKIDFIELD");
// Plain strings with a capital, repeated in the credit_card group. They are not the lower-case
// "yes" and "no" of the tag preferences.
const VOKString kYes("Yes");
const VOKString kNo("No");
const VOKString kUnknownAccount("Unknown Account");
// The leading "1" and the closing "=" belong to the text, so a value can be appended directly.
const VOKString kActionPrefix("1vokCreditBankAction=");
// The "2" in this prefix is not part of the tag's name, so these names cannot be built from
// CreditBankTag.
const VOKString kGroupArgument("vokCreditBank2_Group");
const VOKString kUsernameArgument("vokCreditBank2_Username");
const VOKString kCreditsArgument("vokCreditBank2_Credits");
const VOKString kListNumberArgument("vokCreditBank2_ListNumber");
}  // namespace credit_bank_db

// ---- Group 9: card-number tag ----
namespace credit_card {
const VOKHashedName kCardNumber("cardNumber", VOKHashedName::kLowerCase);
const VOKString kYes("Yes");
// Last to be constructed and so first to be destroyed at unload, when everything above still
// exists.
const VOKString kNo("No");
}  // namespace credit_card
}  // namespace vocabulary
