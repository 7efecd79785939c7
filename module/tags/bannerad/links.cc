// Click-through links: rewriting an ad's links to point at the module's
// action, and the action that counts a click and sends the visitor on.
#include "core/host_bridge.h"
#include "core/page_services.h"
#include "core/vocabulary.h"
#include "crypto/cast128.h"
#include "db/database.h"
#include "foundation/text_utilities.h"
#include "foundation/vok_buffer.h"
#include "http/http_header.h"
#include "tags/bannerad/bannerad.h"
#include "tags/bannerad/bannerad_internal.h"

namespace {

namespace words = vocabulary::banner_ad;
namespace names = vocabulary::banner_ad_db;

// The body of the answer to a link that is not valid.
constexpr char kInvalidLinkText[] = "This link is not valid.\r\n";

// value encrypted under the link key and percent-encoded; "" stays "".
VOKString EncryptedLinkValue(const VOKString& value) {
  if (value.IsEmpty()) return value;
  VOKBuffer plain;
  value.ToBuffer(plain);
  const VOKString& key = names::kLinkKey;
  VOKString text = EncryptToText(plain, key.Text(), static_cast<std::uint16_t>(key.Length()));
  UrlEncode(text, true);
  return text;
}

// Turns a link argument back into its value. An empty argument is the empty
// value. Returns false when a non-empty argument does not decrypt under the
// link key: such a link was not written by this module.
bool DecryptLinkValue(const VOKString& argument, VOKString& value) {
  value.Clear();
  if (argument.IsEmpty()) return true;
  VOKBuffer plain;
  const VOKString& key = names::kLinkKey;
  if (DecryptFromText(argument, plain, key.Text(), static_cast<std::uint16_t>(key.Length())) !=
      VOKDecryptResult::kDecrypted) {
    return false;
  }
  std::uint32_t length = plain.Size();
  while (length > 0 && plain.Data()[length - 1] == 0) --length;
  value.Assign(plain.Data(), length);
  return !value.IsEmpty();
}

// True iff text is a record identifier: one to ten decimal digits whose
// value fits 32 bits, as every identifier the host gives does.
bool IsRecordIdentifier(const VOKString& text) {
  if (text.IsEmpty() || text.Length() > 10) return false;
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < text.Length(); ++i) {
    if (text.At(i) < '0' || text.At(i) > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(text.At(i) - '0');
  }
  return value <= 0xFFFFFFFFu;
}

// Replaces pageText by a complete response: 302 to url, or 404 with a short
// text body when url is empty.
void WriteResponse(VOKString& pageText, const VOKString& url) {
  VOKHttpHeader header;
  header.SetContentType("text/plain");
  if (url.IsEmpty()) {
    header.SetStatus(404);
    pageText = kInvalidLinkText;
  } else {
    header.SetStatus(302);
    header.location = url;
    pageText.Clear();
  }
  pageText.Insert(0, header.BuildHeader(static_cast<std::int32_t>(pageText.Length())));
}

// Counts one click on the current record, within its bought clicks (0 means
// without limit).
void CountClick(VOKContext* context, VOKDatabaseHandle* handle) {
  const std::uint32_t clicks = GetFieldUnsigned(context, handle, names::kClickThrusField);
  const std::uint32_t bought = GetFieldUnsigned(context, handle, names::kProjectedClicksField);
  if (bought != 0 && clicks >= bought) return;
  SetFieldInteger(context, handle, names::kClickThrusField, static_cast<std::int32_t>(clicks + 1));
  UpdateRecord(context, handle);
}

}  // namespace

bool FindAdLinkTarget(const VOKString& html, std::uint32_t from, AdLinkTarget& target) {
  std::uint32_t href = 0;
  while (from < html.Length() &&
         html.Find("href", from, html.Length() - from, VOKString::kIgnoreCase, href)) {
    std::uint32_t open = 0;
    std::uint32_t close = 0;
    if (html.Find('"', href + 1, html.Length() - href - 1, 0, open) &&
        html.Find('"', open + 1, html.Length() - open - 1, 0, close)) {
      target.begin = open + 1;
      target.end = close;
      return true;
    }
    from = href + 1;
  }
  return false;
}

bool IsAdLinkTarget(const VOKString& html, const VOKString& url) {
  AdLinkTarget target{};
  for (std::uint32_t from = 0; FindAdLinkTarget(html, from, target); from = target.end + 1) {
    if (html.Substring(target.begin, target.end - target.begin) == url) return true;
  }
  return false;
}

VOKCode RewriteAdLinks(const BannerAdDataSource& source, const VOKString& identifier,
                       VOKString& html) {
  AdLinkTarget target{};
  for (std::uint32_t from = 0; FindAdLinkTarget(html, from, target);) {
    VOKString url = html.Substring(target.begin, target.end - target.begin);
    UrlEncode(url, true);
    VOKString link = names::kActionName;
    link += ".vokmodule?";
    link += names::kIdArgument;
    link += "=";
    link += identifier;
    link += "&";
    link += names::kUrlArgument;
    link += "=";
    link += url;
    link += "&";
    link += words::kOdbcDataSource.Text();
    link += "=";
    link += EncryptedLinkValue(source.dataSource);
    link += "&";
    link += words::kOdbcUsername.Text();
    link += "=";
    link += EncryptedLinkValue(source.userName);
    link += "&";
    link += words::kOdbcPassword.Text();
    link += "=";
    link += EncryptedLinkValue(source.password);
    html.Replace(target.begin, target.end - target.begin, link);
    from = target.begin + link.Length() + 1;
  }
  return kVOKOk;
}

VOKCode ProcessBannerAdAction(VOKContext* context, VOKString& pageText) {
  VOKString id;
  VOKString url;
  GetPostArgument(context, names::kIdArgument, 0, id, VOKString());
  GetPostArgument(context, names::kUrlArgument, 0, url, VOKString());
  // Only a link this module wrote is followed: its data-source values decrypt
  // and its address is one of the ad's own link targets. Anything else would
  // let a crafted link send visitors anywhere or name any data source.
  VOKString arguments[3];
  BannerAdDataSource source;
  bool valid = !url.IsEmpty() && IsRecordIdentifier(id);
  if (valid) {
    GetPostArgument(context, words::kOdbcDataSource.Text(), 0, arguments[0], VOKString());
    GetPostArgument(context, words::kOdbcUsername.Text(), 0, arguments[1], VOKString());
    GetPostArgument(context, words::kOdbcPassword.Text(), 0, arguments[2], VOKString());
    valid = DecryptLinkValue(arguments[0], source.dataSource) &&
            DecryptLinkValue(arguments[1], source.userName) &&
            DecryptLinkValue(arguments[2], source.password);
  }
  if (!valid) {
    WriteResponse(pageText, VOKString());
    return kVOKOk;
  }

  if (OpenDatabaseConnection(context, source.dataSource, source.userName, source.password) !=
      kVOKOk) {
    ReportError(context, "The database system could not be initialized.",
                "Please contact the webmaster to report this problem.");
    return kVOKResultGeneral;
  }
  VOKCode result = kVOKOk;
  bool found = false;
  VOKDatabaseHandle handle = 0;
  if (OpenDatabase(context, &handle, names::kDatabaseName, kVOKOpenRecords) == kVOKOk) {
    result = ExecuteSearch(context, &handle, CriteriaCondition(names::kIdField, id));
    if (result == kVOKOk && MoveFirst(context, &handle) == kVOKOk &&
        IsAdLinkTarget(GetFieldText(context, &handle, names::kHtmlCodeField), url)) {
      found = true;
      CountClick(context, &handle);
    }
    CloseDatabase(context, &handle);
  }
  CloseDatabaseConnection(context);
  WriteResponse(pageText, found ? url : VOKString());
  return result;
}
