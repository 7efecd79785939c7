// Registration with the host and the region preferences page.
#include "core/registration.h"

#include <algorithm>
#include <cstring>

#include "core/host_bridge.h"
#include "core/page_services.h"
#include "core/vocabulary.h"

namespace {

// Tells the host what the module is and offers, and keeps a preference per region for each tag.
// The registration calls send a text with its count and turn the host's answer into a bool;
// RegisterAction also reads an identity back. The preferences page and its save both walk
// TagNameList up to its null entry and use the tag name as checkbox name and as preference key, so
// the two must stay in step. A missing preference reads as "yes", so saving stores only "no" and
// removes the rest, and TagSwitchedOff looks for exactly "no".
bool RegisterText(VOKContext* context, VOKCode selector, const VOKString& text) {
  HostTextIn in(text, HostTextIn::kCopy);
  return CallServices(context, selector, in.text(), in.count()) == kVOKOk;
}

// Appends one cell of the preferences page for the next name of TagNameList, if any remains.
void AppendPreferenceCell(VOKContext* context, const char* const*& next, VOKString& page) {
  // Past the last name the cell gets a blank, which keeps three cells in every row. next stays on
  // the null entry, so further calls for the same row do not run off the list.
  if (*next == nullptr) {
    page += "&nbsp;";
    return;
  }
  // next is a reference, so this step moves the cursor of BuildPreferencesPage on to the following
  // name.
  VOKString name = *next++;
  VOKString value;
  GetPreference(context, name, value, "yes");
  page += "<input type=\"checkbox\" name=\"";
  page += name;
  page += "\" value=\"yes\"";
  if (value == "yes") page += " CHECKED";
  page += ">";
  page += name;
}

}  // namespace

bool RegisterModuleName(VOKContext* context, const VOKString& text) {
  return RegisterText(context, kVOKRegisterModuleName, text);
}

bool RegisterModuleVersion(VOKContext* context, const VOKString& text) {
  return RegisterText(context, kVOKRegisterModuleVersion, text);
}

bool RegisterModuleVendor(VOKContext* context, const VOKString& text) {
  return RegisterText(context, kVOKRegisterModuleVendor, text);
}

bool RegisterVersionTracker(VOKContext* context, const VOKString& text) {
  return RegisterText(context, kVOKRegisterVersionTracker, text);
}

bool RegisterTag(VOKContext* context, const VOKTagName& tag, std::uint32_t optionWord) {
  HostTextIn in(tag.Text(), HostTextIn::kCopy);
  // The host takes the option word by address, so it needs a cell that lives through the call.
  std::uint32_t optionCell = optionWord;
  return CallServices(context, kVOKRegisterTag, in.text(), in.count(), 0, 0, Arg(&optionCell)) ==
         kVOKOk;
}

bool RegisterAction(VOKContext* context, const VOKString& actionName, VOKHashedName& identity) {
  // The name goes in and the reply comes back in the same buffer. A retry never gets a buffer
  // too small for the name itself, whatever capacity the host asks for.
  const std::uint32_t needed = actionName.Length() + 1;
  // The capacity covers the name and its NUL, but is at least 32: a name of 10 letters gets 32
  // bytes, one of 40 letters gets 41.
  HostReply reply(std::max<std::uint32_t>(needed, 32));
  auto call = [&] {
    // The copy is part of the call because the host may have written over the buffer, and Reset
    // changes it, before the second attempt.
    std::memcpy(reply.data(), actionName.Text(), needed);
    return CallServices(context, kVOKRegisterAction, reply.buffer(), reply.cell());
  };
  VOKCode result = call();
  if (result == kVOKBufferTooSmall) {
    // The larger size wins. With needed at 41, a host asking for 64 gets 64, and one asking for 20
    // gets 41, since memcpy writes 41 bytes again. There is one retry only; a second "too small"
    // counts as failure.
    reply.Reset(std::max(reply.cellValue(), needed));
    result = call();
  }
  if (result != kVOKOk) return false;
  // Initialize passes ClickThroughAction both as the source of the name and as identity, so
  // identity may be assigned only after the last use of actionName.
  identity = VOKHashedName(reply.Text(), VOKHashedName::kLowerCase);
  return true;
}

bool GetPreference(VOKContext* context, const VOKString& key, VOKString& value,
                   const VOKString& defaultValue) {
  HostTextIn keyIn(key, HostTextIn::kOwnStorage);
  HostReply reply(32);
  VOKCode result = HostReply::Retry(
      [&] {
        return CallServices(context, kVOKGetPreference, keyIn.text(), keyIn.count(), reply.buffer(),
                            reply.cell());
      },
      reply);
  // Any failure selects the default, not just a key that the host does not have.
  if (result != kVOKOk) {
    value = defaultValue;
    return false;
  }
  value = reply.Text();
  return true;
}

bool SavePreference(VOKContext* context, const VOKString& key, const VOKString& value) {
  HostTextIn keyIn(key, HostTextIn::kCopy);
  HostTextIn valueIn(value, HostTextIn::kCopy);
  return CallServices(context, kVOKSavePreference, keyIn.text(), keyIn.count(), valueIn.text(),
                      valueIn.count()) == kVOKOk;
}

bool RemovePreference(VOKContext* context, const VOKString& key) {
  HostTextIn keyIn(key, HostTextIn::kCopy);
  return CallServices(context, kVOKRemovePreference, keyIn.text(), keyIn.count()) == kVOKOk;
}

VOKString BuildPreferencesPage(VOKContext* context) {
  VOKString page =
      "<table width=\"100%\" border=\"2\" cellspacing=\"1\" cellpadding=\"4\" align=\"center\">";
  page += "\r\n<tr>\r\n<td>";
  page +=
      "\r\n<table width=\"95%\" border=\"0\" cellspacing=\"0\" cellpadding=\"1\" "
      "align=\"center\">";
  page +=
      "\r\n<tr><td colspan=\"3\">Deselect any VOK tags that should be disabled for this "
      "region.<br><br></td></tr>";
  const char* const* next = TagNameList;
  // The end of the list is tested only before a row, and each row takes up to three names. Five
  // names would give two rows, the second ending in one blank cell.
  while (*next != nullptr) {
    page += "\r\n<tr><td width=\"33%\">";
    AppendPreferenceCell(context, next, page);
    page += "</td><td width=\"33%\">";
    AppendPreferenceCell(context, next, page);
    page += "</td><td width=\"33%\">";
    AppendPreferenceCell(context, next, page);
    page += "</td></tr>";
  }
  page += "\r\n</table>";
  page += "\r\n</td>\r\n</tr>";
  page += "\r\n</table>";
  return page;
}

void SavePreferencesPage(VOKContext* context) {
  for (const char* const* name = TagNameList; *name != nullptr; ++name) {
    VOKString key = *name;
    VOKString value;
    // Browsers do not post an unticked checkbox, so a missing argument means the box was cleared.
    // It arrives here as "" and becomes "no" below.
    GetFormArgument(context, key, 0, value, "");
    if (value.IsEmpty()) value = "no";
    if (value == "no") {
      SavePreference(context, key, value);
    } else {
      // Removing the entry brings back the default "yes" used by the readers, so an enabled tag
      // needs nothing stored.
      RemovePreference(context, key);
    }
  }
}

bool TagSwitchedOff(VOKContext* context, const VOKString& reportedName) {
  VOKString value;
  // A host that fails to answer also yields "yes", so a tag is never switched off by a failed
  // lookup.
  GetPreference(context, reportedName, value, "yes");
  return value == "no";
}
