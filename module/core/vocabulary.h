// The module's load-time vocabulary: every tag name, parameter and keyword name, database and
// field name, posted-argument name and button word, as module-wide constants. They are built in
// the order of this file when the library is loaded and destroyed in reverse order when it is
// unloaded. Keywords are VOKHashedNames (compared by key, without regard to letter case); names
// sent to the host or written into pages are VOKStrings. A word used by several subsystems is a
// separate object in each group.
//
// Nothing may read these objects while other module-wide objects are being constructed.
#ifndef QUORVANE_CORE_VOCABULARY_H_
#define QUORVANE_CORE_VOCABULARY_H_

#include "core/tag_name.h"
#include "foundation/hashed_name.h"
#include "foundation/vok_string.h"

// ---- Group 1: module identity ----
extern const VOKString ModuleName;             // "Quorvane Module"
extern const VOKString VersionTrackerAddress;  // the version-tracker setting (core/settings.h)

// ---- Group 2: tags and action ----
extern const VOKTagName BannerAdTag;    // "vokBannerAd"
extern const VOKTagName CreditBankTag;  // "vokCreditBank"
extern const VOKTagName CreditCardTag;  // "vokCreditCard"
// "BannerAd" at load; replaced by the host's reply at every successful action registration.
// Written only by initialise requests, which must not overlap other requests.
extern VOKHashedName ClickThroughAction;
// The texts of the three tag identities, in the order above, then a null end marker.
extern const char* const TagNameList[4];

namespace vocabulary {

// ---- Group 3: banner-ad parameters and keywords ----
namespace banner_ad {
extern const VOKHashedName kMode;            // "mode"
extern const VOKHashedName kGroup;           // "group"
extern const VOKHashedName kClient;          // "client"
extern const VOKHashedName kRotation;        // "rotation"
extern const VOKHashedName kOdbcDataSource;  // "odbcDataSource"
extern const VOKHashedName kOdbcUsername;    // "odbcUsername"
extern const VOKHashedName kOdbcPassword;    // "odbcPassword"
extern const VOKHashedName kHeaderColor;     // "headerColor"
extern const VOKHashedName kAdvancedSearch;  // "advancedSearch"
extern const VOKHashedName kDisplay;         // "display"
extern const VOKHashedName kAdmin;           // "admin"
extern const VOKHashedName kClientStats;     // "clientStats"
extern const VOKHashedName kRandom;          // "random"
extern const VOKHashedName kSequential;      // "sequential"
}  // namespace banner_ad

// ---- Group 4: banner-ad database, fields and link words ----
namespace banner_ad_db {
extern const VOKString kDatabaseName;          // "__VOKDB__Banner_Ads__"
extern const VOKString kGroupField;            // "Group"
extern const VOKString kClientField;           // "Client"
extern const VOKString kAdNameField;           // "Ad Name"
extern const VOKString kActiveField;           // "Active"
extern const VOKString kSalesMethodField;      // "Sales Method"
extern const VOKString kProjectedHitsField;    // "Projected Hits"
extern const VOKString kProjectedClicksField;  // "Projected Clicks"
extern const VOKString kStartDateField;        // "Start Date"
extern const VOKString kEndDateField;          // "End Date"
extern const VOKString kHtmlCodeField;         // "HTML Code"
extern const VOKString kImpressionsField;      // "Impressions"
extern const VOKString kClickThrusField;       // "Click Thrus"
extern const VOKString kNextField;             // "Next"
extern const VOKString kNextAllField;          // "Next All"
extern const VOKString kIdField;               // "VOKIDFIELD"
extern const VOKString kImpressionsMethod;     // "IMP"
extern const VOKString kClickThrusMethod;      // "CT"
extern const VOKString kActionName;            // "BannerAd"
extern const VOKString kUrlArgument;           // "url"
extern const VOKString kIdArgument;            // "id"
// The click-through link key: 15 bytes from the link-key setting (core/settings.h).
extern const VOKString kLinkKey;
}  // namespace banner_ad_db

// ---- Group 5: administration buttons ----
namespace admin_button {
extern const VOKHashedName kSearch;            // "Search"
extern const VOKHashedName kSearchNow;         // "Search Now"
extern const VOKHashedName kNew;               // "New"
extern const VOKHashedName kSubmitRecord;      // "Submit Record"
extern const VOKHashedName kSave;              // "Save"
extern const VOKHashedName kDelete;            // "Delete"
extern const VOKHashedName kDeleteRecord;      // "DeleteRecord"
extern const VOKHashedName kDeleteAll;         // "Delete All"
extern const VOKHashedName kDeleteAllRecords;  // "DeleteAllRecords"
extern const VOKHashedName kView;              // "View"
extern const VOKHashedName kImport;            // "Import"
extern const VOKHashedName kImportNow;         // "Import Now"
extern const VOKHashedName kExport;            // "Export"
extern const VOKHashedName kExportNow;         // "Export Now"
extern const VOKHashedName kFirst;             // "First"
extern const VOKHashedName kNextEntities;      // "&gt;&gt;"
extern const VOKHashedName kNextArrows;        // ">>"
extern const VOKHashedName kPrevEntities;      // "&lt;&lt;"
extern const VOKHashedName kPrevArrows;        // "<<"
extern const VOKHashedName kNext;              // "Next"
extern const VOKHashedName kPrev;              // "Prev"
extern const VOKHashedName kCount;             // "Count"
}  // namespace admin_button

// ---- Group 6: administration posted-argument names ----
namespace admin_argument {
extern const VOKString kAction;               // "vokBannerAd_Action"
extern const VOKString kPrevAction;           // "vokBannerAd_PrevAction"
extern const VOKString kSelectedDatabase;     // "vokBannerAd_SelectedDatabase"
extern const VOKString kName;                 // "vokBannerAd_Name"
extern const VOKString kFieldName;            // "vokBannerAd_FieldName"
extern const VOKString kFieldType;            // "vokBannerAd_FieldType"
extern const VOKString kFieldIndexed;         // "vokBannerAd_FieldIndexed"
extern const VOKString kFieldUnique;          // "vokBannerAd_FieldUnique"
extern const VOKString kFieldLength;          // "vokBannerAd_FieldLength"
extern const VOKString kConfirmation;         // "vokBannerAd_Confirmation"
extern const VOKString kOrderField1;          // "vokBannerAd_OrderField1"
extern const VOKString kOrderField2;          // "vokBannerAd_OrderField2"
extern const VOKString kOrderField3;          // "vokBannerAd_OrderField3"
extern const VOKString kRecordId;             // "vokBannerAd_RecordID"
extern const VOKString kRecordCount;          // "vokBannerAd_RecordCount"
extern const VOKString kExportFilename;       // "vokBannerAd_ExportFilename"
extern const VOKString kDecryptDuringExport;  // "vokBannerAd_DecryptDuringExport"
extern const VOKString kImportFilename;       // "vokBannerAd_ImportFilename"
extern const VOKString kEncryptDuringImport;  // "vokBannerAd_EncryptDuringImport"
extern const VOKString kResultsPage;          // "vokBannerAd_ResultsPage"
extern const VOKString kResultsPerPage;       // "vokBannerAd_ResultsPerPage"
extern const VOKString kDesc;                 // "vokBannerAd_Desc"
extern const VOKString kNot;                  // "vokBannerAd_Not"
extern const VOKString kSearchString;         // "vokBannerAd_SearchString"
extern const VOKString kStartMonth;           // "vokBannerAd_StartMonth"
extern const VOKString kStartDay;             // "vokBannerAd_StartDay"
extern const VOKString kStartYear;            // "vokBannerAd_StartYear"
extern const VOKString kEndMonth;             // "vokBannerAd_EndMonth"
extern const VOKString kEndDay;               // "vokBannerAd_EndDay"
extern const VOKString kEndYear;              // "vokBannerAd_EndYear"
extern const VOKString kStartHour;            // "vokBannerAd_StartHour"
extern const VOKString kStartMinute;          // "vokBannerAd_StartMinute"
extern const VOKString kStartMeridian;        // "vokBannerAd_StartMeridian"
extern const VOKString kEndHour;              // "vokBannerAd_EndHour"
extern const VOKString kEndMinute;            // "vokBannerAd_EndMinute"
extern const VOKString kEndMeridian;          // "vokBannerAd_EndMeridian"
extern const VOKString kOldUsername;          // "vokBannerAd_OldUsername"
}  // namespace admin_argument

// ---- Group 7: credit-bank parameters and keywords ----
namespace credit_bank {
extern const VOKHashedName kMode;                  // "mode"
extern const VOKHashedName kAmount;                // "amount"
extern const VOKHashedName kUsername;              // "username"
extern const VOKHashedName kGroup;                 // "group"
extern const VOKHashedName kAllowedUrl;            // "allowedURL"
extern const VOKHashedName kDeniedUrl;             // "deniedURL"
extern const VOKHashedName kUnknownAccountUrl;     // "unknownAccountURL"
extern const VOKHashedName kOdbcDataSource;        // "odbcDataSource"
extern const VOKHashedName kOdbcUsername;          // "odbcUsername"
extern const VOKHashedName kOdbcPassword;          // "odbcPassword"
extern const VOKHashedName kDisplayLimit;          // "displayLimit"
extern const VOKHashedName kAdmin;                 // "admin"
extern const VOKHashedName kIncrement;             // "increment"
extern const VOKHashedName kDecrement;             // "decrement"
extern const VOKHashedName kDecrementAndRedirect;  // "decrementAndRedirect"
extern const VOKHashedName kQueryCredits;          // "queryCredits"
extern const VOKHashedName kQueryUser;             // "queryUser"
extern const VOKHashedName kAddUser;               // "addUser"
extern const VOKHashedName kDeleteUser;            // "deleteUser"
}  // namespace credit_bank

// ---- Group 8: credit-bank database, fields and page words ----
namespace credit_bank_db {
extern const VOKString kDatabaseName;          // "__VOKDB__Credit_Bank__"
extern const VOKString kGroupField;            // "Group"
extern const VOKString kUsernameField;         // "Username"
extern const VOKString kCreditsField;          // "Credits"
extern const VOKString kGroupIdentifierField;  // "Group Identifier"
extern const VOKString kIdField;               // "VOKIDFIELD"
extern const VOKString kYes;                   // "Yes"
extern const VOKString kNo;                    // "No"
extern const VOKString kUnknownAccount;        // "Unknown Account"
extern const VOKString kActionPrefix;          // "1vokCreditBankAction="
extern const VOKString kGroupArgument;         // "vokCreditBank2_Group"
extern const VOKString kUsernameArgument;      // "vokCreditBank2_Username"
extern const VOKString kCreditsArgument;       // "vokCreditBank2_Credits"
extern const VOKString kListNumberArgument;    // "vokCreditBank2_ListNumber"
}  // namespace credit_bank_db

// ---- Group 9: card-number tag ----
namespace credit_card {
extern const VOKHashedName kCardNumber;  // "cardNumber"
extern const VOKString kYes;             // "Yes"
extern const VOKString kNo;              // "No"
}  // namespace credit_card

}  // namespace vocabulary

#endif  // QUORVANE_CORE_VOCABULARY_H_
