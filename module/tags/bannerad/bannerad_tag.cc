// The banner-ad tag handler: parameters, the database's connection and
// fields, and the dispatch to the display, the statistics report and the
// administration pages.
#include "core/host_bridge.h"
#include "core/page_services.h"
#include "core/vocabulary.h"
#include "db/admin/admin_pages.h"
#include "db/banner_ad_fields.h"
#include "db/database.h"
#include "tags/bannerad/bannerad.h"
#include "tags/bannerad/bannerad_internal.h"

namespace {

namespace words = vocabulary::banner_ad;
namespace names = vocabulary::banner_ad_db;

constexpr char kRemoteUser[] = "REMOTE_USER";

// Administration changes every ad, so it is only for a logged-in user; the
// report and result are those of the other tags' administration modes.
bool AdministrationAllowed(VOKContext* context) {
  // A non-empty REMOTE_USER is the whole login test; the name itself is not compared with
  // anything.
  if (!GetCgiVariable(context, kRemoteUser).IsEmpty()) return true;
  ReportError(context, "Administration requires a login.",
              "Please log in to use the administration pages.");
  return false;
}

}  // namespace

VOKCode CreateBannerAdFields(VOKContext* context, VOKDatabaseHandle* handle) {
  return CreateFieldsOnFirstUse(context, handle, names::kDatabaseName, kBannerAdFields,
                                kBannerAdFieldCount);
}

// The mode is read first and an administration request is checked before any connection is opened,
// so a refusal leaves nothing to close. After that the connection encloses the database: each
// later exit closes what was opened, in reverse order.
VOKCode ProcessBannerAdTag(VOKContext* context, VOKString& pageText) {
  VOKHashedName mode;
  // The default makes a tag without a mode a display tag. An unknown mode ends there too, since
  // the dispatch below tests only for administration and statistics.
  GetTagParameter(context, words::kMode, mode, words::kDisplay);
  BannerAdDataSource source;
  GetTagParameter(context, words::kOdbcDataSource, source.dataSource, VOKString());
  GetTagParameter(context, words::kOdbcUsername, source.userName, VOKString());
  GetTagParameter(context, words::kOdbcPassword, source.password, VOKString());

  const bool admin = mode == words::kAdmin;
  if (admin && !AdministrationAllowed(context)) return kVOKResultGeneral;

  if (OpenDatabaseConnection(context, source.dataSource, source.userName, source.password) !=
      kVOKOk) {
    ReportError(context, "The database system could not be initialized.",
                "Please contact the webmaster to report this problem.");
    return kVOKResultGeneral;
  }
  VOKDatabaseHandle handle = 0;
  // This failure is silent: the page stays empty and the result is kVOKOk, unlike a failed
  // connection, which is reported. Only the connection is open here, so only it is closed.
  if (OpenDatabase(context, &handle, names::kDatabaseName, kVOKOpenRecords) != kVOKOk) {
    CloseDatabaseConnection(context);
    return kVOKOk;
  }
  VOKCode result = kVOKOk;
  // A field count of zero marks a database on its first use. If defining the fields fails, that
  // code skips the dispatch and becomes the tag's result.
  if (GetFieldCount(context, &handle) == 0) result = CreateBannerAdFields(context, &handle);
  if (result == kVOKOk) {
    if (admin) {
      result = RunAdminPages(context, &handle, pageText);
    } else if (mode == words::kClientStats) {
      result = WriteClientStatistics(context, &handle, pageText);
    } else {
      result = DisplayBannerAd(context, &handle, source, pageText);
    }
  }
  // A handler's failure also passes through here, so its code is returned only after both closes.
  CloseDatabase(context, &handle);
  CloseDatabaseConnection(context);
  return result;
}
