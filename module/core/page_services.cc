// Page services over the host's services callback.
#include "core/page_services.h"

#include <cstring>

#include "core/host_bridge.h"
#include "foundation/text_utilities.h"

namespace {

// A selector that takes a name in (own storage), answers a reply (32) and a number in.
bool GetNamedReply(VOKContext* context, VOKCode selector, const VOKString& name,
                   std::uint32_t number, VOKString& value) {
  // text and numberCell are built once, outside the lambda, and must outlive each call because the
  // host gets their addresses. The lambda asks reply for its buffer and cell on every run, so a
  // reply given new storage between two attempts is picked up by the next one.
  HostTextIn text(name, HostTextIn::kOwnStorage);
  HostReply reply(32);
  std::uint32_t numberCell = number;
  VOKCode result = HostReply::Retry(
      [&] {
        return CallServices(context, selector, text.text(), text.count(), reply.buffer(),
                            reply.cell(), Arg(&numberCell));
      },
      reply);
  // value is written only after success. The callers rely on this: they either put their default
  // in it afterwards or leave it as it was.
  if (result != kVOKOk) return false;
  value = reply.Text();
  return true;
}

// Success depends on the host's result code alone, so a parameter supplied as "" still counts as
// present. Tag parameters have no occurrence index, and the number cell is sent as 0.
bool GetTagParameterText(VOKContext* context, const VOKHashedName& name, VOKString& value) {
  return GetNamedReply(context, kVOKGetTagParameter, name.Text(), 0, value);
}

// Asks the host for the tag name twice, once for each text. The result of ReportError is dropped,
// since the RequireTagParameter overloads return false whether or not the host took the report.
void ReportMissingParameter(VOKContext* context, const VOKHashedName& name) {
  VOKString title = "An &lt;";
  title += GetTagName(context);
  title += "&gt; tag was found but it is missing its &quot;";
  title += name.Text();
  title += "&quot; parameter.";
  VOKString advice = "Check the &lt;";
  advice += GetTagName(context);
  advice += "&gt; tag to see if the &quot;";
  advice += name.Text();
  advice += "&quot; parameter is missing or misspelled.";
  ReportError(context, title, advice);
}

}  // namespace

bool WritePageText(VOKContext* context, const VOKString& text) {
  if (text.IsEmpty()) return true;
  // Page text is counted without its closing NUL: "<b>Yes</b>" goes out with count 10. Log and
  // report texts do count it, so "line" goes out there as 5.
  HostTextIn in(text, HostTextIn::kWithoutNul);
  return CallServices(context, kVOKWritePageText, in.text(), in.count()) == kVOKOk;
}

bool WriteLogText(VOKContext* context, const VOKString& text) {
  HostTextIn in(text, HostTextIn::kOwnStorage);
  std::uint32_t kind = kVOKLogError;
  // The two zeros fill the places of a second text and its count, which keeps the kind in the
  // fifth place, where GetNamedReply also passes its number.
  return CallServices(context, kVOKWriteLogText, in.text(), in.count(), 0, 0, Arg(&kind)) == kVOKOk;
}

// An empty title is still sent, as a lone NUL with count 1.
bool ReportError(VOKContext* context, const VOKString& title, const VOKString& advice) {
  HostTextIn titleIn(title, HostTextIn::kOwnStorage);
  HostTextIn adviceIn(advice, HostTextIn::kOwnStorage);
  return CallServices(context, kVOKReportError, titleIn.text(), titleIn.count(), adviceIn.text(),
                      adviceIn.count()) == kVOKOk;
}

bool GetTagParameter(VOKContext* context, const VOKHashedName& name, VOKHashedName& value,
                     const VOKHashedName& defaultValue) {
  VOKString reply;
  if (!GetTagParameterText(context, name, reply)) {
    value = defaultValue;
    return false;
  }
  // Only the lookup key ignores letter case; the text stays as the host gave it. A reply of
  // "Random" has the key of "random" but still reads "Random", so compare keywords by Key().
  value = VOKHashedName(reply, VOKHashedName::kLowerCase);
  return true;
}

bool GetTagParameter(VOKContext* context, const VOKHashedName& name, VOKString& value,
                     const VOKString& defaultValue) {
  // The reply goes straight into value with no temporary, which works because GetTagParameterText
  // leaves value alone when it fails.
  if (GetTagParameterText(context, name, value)) return true;
  value = defaultValue;
  return false;
}

bool GetTagParameter(VOKContext* context, const VOKHashedName& name, std::uint32_t& value,
                     std::uint32_t defaultValue) {
  VOKString reply;
  if (!GetTagParameterText(context, name, reply)) {
    value = defaultValue;
    return false;
  }
  // The default stands in for an absent parameter only, not for an unreadable one: a reply of
  // "abc" gives 0 and true even when the default is 77.
  value = static_cast<std::uint32_t>(TextToNumber(reply, 10));
  return true;
}

bool GetTagParameter(VOKContext* context, const VOKHashedName& name, std::int32_t& value,
                     std::int32_t defaultValue) {
  VOKString reply;
  if (!GetTagParameterText(context, name, reply)) {
    value = defaultValue;
    return false;
  }
  // The type of value selects the overload, because a non-const reference does not bind through a
  // conversion. The type of the default does not decide it.
  value = TextToNumber(reply, 10);
  return true;
}

// GetTagParameter has already set value to the empty name when the report is made, so a caller
// that goes on after false never sees an earlier value. A parameter supplied as "" passes and is
// not reported.
bool RequireTagParameter(VOKContext* context, const VOKHashedName& name, VOKHashedName& value) {
  if (GetTagParameter(context, name, value, VOKHashedName())) return true;
  ReportMissingParameter(context, name);
  return false;
}

bool RequireTagParameter(VOKContext* context, const VOKHashedName& name, VOKString& value) {
  if (GetTagParameter(context, name, value, VOKString())) return true;
  ReportMissingParameter(context, name);
  return false;
}

bool RequireTagParameter(VOKContext* context, const VOKHashedName& name, std::uint32_t& value) {
  if (GetTagParameter(context, name, value, std::uint32_t{0})) return true;
  ReportMissingParameter(context, name);
  return false;
}

// The number cell carries the occurrence here. With the name posted twice, index 1 gives the
// second value and index 2 fails, which leaves defaultValue in value.
bool GetPostArgument(VOKContext* context, const VOKString& name, std::uint32_t index,
                     VOKString& value, const VOKString& defaultValue) {
  if (GetNamedReply(context, kVOKGetPostArgument, name, index, value)) return true;
  value = defaultValue;
  return false;
}

bool GetFormArgument(VOKContext* context, const VOKString& name, std::uint32_t index,
                     VOKString& value, const VOKString& defaultValue) {
  if (GetNamedReply(context, kVOKGetFormArgument, name, index, value)) return true;
  value = defaultValue;
  return false;
}

bool GetArgumentAt(VOKContext* context, std::uint32_t index, VOKString& name, VOKString& value) {
  HostReply nameReply(32);
  HostReply valueReply(32);
  std::uint32_t indexCell = index;
  // One host call fills both replies, so both are handed to the same Retry, and either of them may
  // be the one that is too small.
  VOKCode result = HostReply::Retry(
      [&] {
        return CallServices(context, kVOKGetArgumentAt, nameReply.buffer(), nameReply.cell(),
                            valueReply.buffer(), valueReply.cell(), Arg(&indexCell));
      },
      nameReply, valueReply);
  // Both outs are assigned only after this check, so a failure cannot leave a new name beside an
  // old value.
  if (result != kVOKOk) return false;
  name = nameReply.Text();
  value = valueReply.Text();
  return true;
}

VOKString GetCgiVariable(VOKContext* context, const VOKString& name) {
  HostTextIn text(name, HostTextIn::kOwnStorage);
  HostReply reply(32);
  VOKCode result = HostReply::Retry(
      [&] {
        return CallServices(context, kVOKGetCgiVariable, text.text(), text.count(), reply.buffer(),
                            reply.cell());
      },
      reply);
  // A variable that is set but empty and a failed call both give "", so callers cannot tell them
  // apart.
  return result == kVOKOk ? reply.Text() : VOKString();
}

bool SetResponseStatus(VOKContext* context, std::uint16_t status, const VOKString& message) {
  // The zeroed array supplies the closing NUL, since each memcpy below copies just the three
  // digits.
  char statusText[16] = {};
  switch (status) {
    case 302:
      std::memcpy(statusText, "302", 3);
      break;
    case 401:
      std::memcpy(statusText, "401", 3);
      break;
    case 404:
      std::memcpy(statusText, "404", 3);
      break;
    default:
      std::memcpy(statusText, "200", 3);
      break;
  }
  // The count cell holds the size of the whole array, 16, and not the length of the digits.
  std::uint32_t statusCell = sizeof statusText;
  HostTextIn messageIn(message, HostTextIn::kCopy);
  return CallServices(context, kVOKSetResponseStatus, Arg(statusText), Arg(&statusCell),
                      messageIn.text(), messageIn.count()) == kVOKOk;
}

bool RedirectTo(VOKContext* context, const VOKString& url) {
  HostTextIn in(url, HostTextIn::kCopy);
  return CallServices(context, kVOKRedirectTo, in.text(), in.count()) == kVOKOk;
}

VOKString GetFileFolder(VOKContext* context) {
  VOKString folder;
  // folder starts as "" and is returned as GetReplyText leaves it; a failure has no other sign.
  GetReplyText(context, kVOKGetFileFolder, 256, folder);
  return folder;
}
