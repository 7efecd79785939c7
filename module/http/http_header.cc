// The HTTP response header builder.
#include "http/http_header.h"

#include "datetime/clock_time.h"
#include "foundation/decimal.h"
#include "foundation/text_utilities.h"

namespace {

constexpr const char* kCrLf = "\r\n";

// The value with every CR and LF byte removed.
VOKString FieldValue(const VOKString& value) {
  VOKString clean = value;
  clean.ReplaceAll("\r", VOKString());
  clean.ReplaceAll("\n", VOKString());
  return clean;
}

// Only value is filtered. The name is written exactly as passed and must bring its own separator,
// such as "Server: " or the "HTTP/1.0 " of the status line.
void AppendLine(VOKString& text, const char* name, const VOKString& value) {
  text += name;
  text += FieldValue(value);
  text += kCrLf;
}

}  // namespace

VOKHttpHeader::VOKHttpHeader() { Reset(); }

VOKHttpHeader::~VOKHttpHeader() = default;

void VOKHttpHeader::Reset() {
  server.Clear();
  location.Clear();
  contentEncoding.Clear();
  lastModified.Clear();
  expires.Clear();
  trailer.Clear();
  extraHeaderNames.Clear();
  extraHeaderValues.Clear();
  // Assigns statusText outright, so that field needs no Clear of its own.
  SetStatus(200);
  contentType = "text/html";
}

void VOKHttpHeader::SetStatus(std::uint16_t code, const VOKString* reason) {
  const char* standard = nullptr;
  switch (code) {
    case 200:
      standard = "OK";
      break;
    case 401:
      standard = "Unauthorized";
      break;
    case 404:
      standard = "Not Found";
      break;
    default:
      break;
  }
  // Replaces any earlier status text. A code without a standard word stops here, so 500 with
  // reason "Error" stays "500".
  statusText = NumberToText(code);
  if (standard == nullptr) return;
  if (reason == nullptr) {
    statusText += " ";
    statusText += standard;
  } else if (!reason->IsEmpty()) {
    statusText += " ";
    statusText += *reason;
  }
}

VOKString VOKHttpHeader::BuildHeader(std::int32_t contentLength) {
  const VOKClockTime now;
  // One reading serves both Date and an empty Last-Modified, so the two lines cannot differ by a
  // second.
  const VOKString date = now.Format(VOKClockTime::kHttpDateFormat, false, VOKDecimal(0));

  VOKString text;
  AppendLine(text, "HTTP/1.0 ", statusText);
  AppendLine(text, "Server: ", server.IsEmpty() ? VOKString("unknown") : server);
  AppendLine(text, "Date: ", date);
  // The time is stored in the field, so a second build of the same object repeats it until the
  // caller changes the field or calls Reset.
  if (lastModified.IsEmpty()) lastModified = date;
  AppendLine(text, "Last-Modified: ", lastModified);
  if (!expires.IsEmpty()) AppendLine(text, "Expires: ", expires);
  if (!contentEncoding.IsEmpty()) AppendLine(text, "Content-Encoding: ", contentEncoding);
  text += "MIME-Version: 1.0\r\n";
  AppendLine(text, "Content-Type: ", contentType);
  if (!location.IsEmpty()) {
    AppendLine(text, "URI: ", location);
    std::uint32_t at;
    if (!text.Find("Location: ", 0, VOKString::kToEnd, VOKString::kIgnoreCase, at)) {
      AppendLine(text, "Location: ", location);
    }
  }
  AppendLine(text, "Content-Length: ", NumberToText(static_cast<std::uint32_t>(contentLength)));
  for (std::uint32_t i = 0; i < extraHeaderNames.Count(); ++i) {
    // Line breaks are removed before the test for emptiness, so a value of "\r\n" drops its line
    // just as a missing value does.
    const VOKString value =
        i < extraHeaderValues.Count() ? FieldValue(extraHeaderValues.At(i)) : VOKString();
    if (value.IsEmpty()) continue;
    text += FieldValue(extraHeaderNames.At(i));
    text += ": ";
    text += value;
    text += kCrLf;
  }
  // The trailer needs a CR LF of its own after each line; the one added below then forms the blank
  // line that ends the header.
  text += trailer;
  text += kCrLf;
  return text;
}
