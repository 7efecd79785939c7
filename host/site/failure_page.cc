// The page of a failed tag or action: its status, the host's notes beside
// the module's advice, and the way back to a posted form.
#include "site/failure_page.h"

#include <algorithm>
#include <string_view>

#include "http/message_page.h"

namespace vokhost {
namespace {

// Module advice written for a site's visitors, and what the host tells the
// administrator who reads it instead. The advice is compared as the page
// shows it (HTML, site charset).
struct AdviceNote {
  std::string_view advice;
  std::string_view note;
};
constexpr AdviceNote kNotes[] = {
    {"Contact the system administrator and report this problem.",
     "The server's note: on this site the system administrator is whoever runs vokhost. The "
     "host's log has this failure with the page and the line of its tag, and the last report "
     "below says what the server met."},
    {"Make sure that the post argument carrying the filename is being posted.",
     "The server's note: the request carried no file name. Open the form with the page's Import "
     "or Export button, type the file's name as the files page lists it, and send it again."},
};

std::string_view NoteFor(std::string_view advice) {
  for (const AdviceNote& n : kNotes) {
    if (advice == n.advice) return n.note;
  }
  return {};
}

// Advice of the module that points at the server rather than at the input.
bool AsksForTheAdministrator(const std::vector<Report>& reports) {
  return std::any_of(reports.begin(), reports.end(),
                     [](const Report& r) { return r.advice == kNotes[0].advice; });
}

}  // namespace

int FailureStatus(VOKCode result, const std::vector<Report>& module_reports, bool posted_form) {
  if (!posted_form) return 500;
  switch (result) {
    case kVOKNotUnique:
      return 409;
    case kVOKResultInvalid:
    case kVOKResultNotFound:
    case kVOKHostSyntax:
    case kVOKHostTypeMismatch:
    case kVOKHostTooLong:
      return 400;
    case kVOKResultGeneral:
      return !module_reports.empty() && !AsksForTheAdministrator(module_reports) ? 400 : 500;
    default:
      return 500;
  }
}

HttpResponse FailurePage(int status, Charset charset, const std::string& heading,
                         const std::vector<Report>& reports, bool posted_form) {
  std::vector<Report> shown;
  for (const Report& r : reports) {
    shown.push_back(r);
    std::string_view note = NoteFor(r.advice);
    if (!note.empty()) shown.push_back({"", std::string(note)});
  }
  if (posted_form) {
    shown.push_back({"",
                     "<button type=\"button\" class=\"back\" onclick=\"history.back()\">Back to "
                     "the form</button> What was typed in it is still there, to correct and "
                     "send again."});
  }
  return ErrorPage(status, charset, status < 500 ? "The form could not be used" : heading, shown);
}

}  // namespace vokhost
