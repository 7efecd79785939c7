// An error report shown on a page: what the database engine collects from a
// failed request and the error page lays out.
#ifndef VOKHOST_UTIL_REPORT_H_
#define VOKHOST_UTIL_REPORT_H_

#include <string>

namespace vokhost {

// Both texts are HTML, already escaped.
struct Report {
  std::string title;
  std::string advice;
};

}  // namespace vokhost

#endif  // VOKHOST_UTIL_REPORT_H_
