// The members' site of the access and attack tests: protection as the demo
// configuration sets it up, over a small site whose members pay a credit to
// reach their guarded welcome page.
#ifndef VOKHOST_TESTS_E2E_MEMBERS_SITE_H_
#define VOKHOST_TESTS_E2E_MEMBERS_SITE_H_

#include <map>
#include <string>

namespace vokhost::e2e {

// Protection of /admin/, /_vokhost/ and /members/ (for group "members"), the
// welcome page reached only through its guard.
inline constexpr char kMembersProtection[] =
    "[protection]\n"
    "prefixes = [\"/admin/\", \"/_vokhost/\", \"/members/\"]\n"
    "guarded = [\"/members/welcome.html\"]\n"
    "[protection.admit]\n"
    "\"/members/\" = [\"members\"]\n";

// Returns a credit-bank tag with `attributes`.
inline std::string CreditBankTag(const std::string& attributes) {
  return "<vokCreditBank " + attributes + ">";
}

// Returns the members' pages: members/index.html takes one credit and
// redirects to members/welcome.html (whose text is `welcome`), add.html adds
// a member, credits.html tells a member's credits, admin/index.html says
// "ADMINISTRATION".
inline std::map<std::string, std::string> MembersSite(const std::string& welcome) {
  return {
      {"members/index.html",
       CreditBankTag(
           "mode=\"decrementAndRedirect\" group=\"members\" username=\"{{cgi:REMOTE_USER}}\" "
           "amount=\"1\" allowedURL=\"/members/welcome.html\" deniedURL=\"/none.html\" "
           "unknownAccountURL=\"/unknown.html\"")},
      {"members/welcome.html", welcome},
      {"add.html",
       CreditBankTag("mode=\"addUser\" group=\"members\" username=\"{{form:username}}\" "
                     "amount=\"{{form:amount}}\"")},
      {"credits.html", CreditBankTag("mode=\"queryCredits\" username=\"{{form:username}}\"")},
      {"admin/index.html", "ADMINISTRATION"},
  };
}

}  // namespace vokhost::e2e

#endif  // VOKHOST_TESTS_E2E_MEMBERS_SITE_H_
