// The page that answers a request whose tag or action failed: which status
// fits the failure, the module's reports with the host's notes beside the
// module advice that is not meant for an administrator, and a way back to
// the form that was posted.
#ifndef VOKHOST_SITE_FAILURE_PAGE_H_
#define VOKHOST_SITE_FAILURE_PAGE_H_

#include <string>
#include <vector>

#include "http/http_types.h"
#include "util/charset.h"
#include "util/report.h"
#include "vok_interface.h"

namespace vokhost {

// The status of the answer to a failed call. For a posted form: 409 for a
// value that must be unique and is taken, 400 for input the module or the
// server could not use or did not get (and for a general failure the module
// explained with advice on the input only), else 500. A request that posted
// no form gets 500: what failed is the page's, not the visitor's.
// `module_reports` are the call's reports.
int FailureStatus(VOKCode result, const std::vector<Report>& module_reports, bool posted_form);

// The error page of a failed call: `reports` (site charset, HTML) with the
// host's note after each report whose advice asks for something the host
// can say more plainly, and, when `posted_form` is true, a button back to
// the form, whose typed values the browser keeps. A client error is headed
// "The form could not be used" instead of `heading`.
HttpResponse FailurePage(int status, Charset charset, const std::string& heading,
                         const std::vector<Report>& reports, bool posted_form);

}  // namespace vokhost

#endif  // VOKHOST_SITE_FAILURE_PAGE_H_
