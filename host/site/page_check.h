// `vokhost check`'s look at the site: every page read as serving it would,
// reporting what would keep it from being served or leave a tag unrun.
#ifndef VOKHOST_SITE_PAGE_CHECK_H_
#define VOKHOST_SITE_PAGE_CHECK_H_

#include <filesystem>
#include <string>
#include <vector>

#include "util/charset.h"

namespace vokhost {

struct PageProblem {
  std::filesystem::path file;
  size_t line = 0;
  std::string message;       // plain text
  bool unknown_tag = false;  // a vok... element that no registered tag names
};

// Scans every page (.html, .htm) under root, in path order: a page that
// cannot be parsed (an unterminated tag or quote) is one problem, and so is
// every element whose name starts with "vok" that is not one of the
// registered tag names (letter case ignored), with a close registered
// spelling when there is one. Folders that cannot be read are problems too.
std::vector<PageProblem> CheckPages(const std::filesystem::path& root,
                                    const std::vector<std::string>& registered, Charset charset);

}  // namespace vokhost

#endif  // VOKHOST_SITE_PAGE_CHECK_H_
