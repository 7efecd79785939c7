// Scanning a site's pages for what would fail when they are served.
#include "site/page_check.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "pages/page_scanner.h"
#include "site/paths.h"
#include "util/spelling.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // std::tolower accepts only EOF or values that fit unsigned char, so a byte above 127, negative
  // where char is signed, is cast first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<PageProblem> CheckPages(const fs::path& root,
                                    const std::vector<std::string>& registered, Charset charset) {
  // Lowered copies serve the comparison with each tag's key; registered itself keeps its spelling
  // for the suggestion in the message.
  std::vector<std::string> known;
  for (const std::string& name : registered) known.push_back(Lower(name));
  std::vector<fs::path> pages;
  std::vector<PageProblem> problems;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return {{root, 0, "cannot read the folder: " + ec.message()}};
  for (; it != end; it.increment(ec)) {
    if (ec) {
      problems.push_back({it->path(), 0, "cannot read the folder: " + ec.message()});
      break;
    }
    if (it->is_regular_file(ec) && IsPageFile(it->path())) pages.push_back(it->path());
  }
  // Directory iteration has no specified order; sorting makes two runs over the same tree report
  // alike.
  std::sort(pages.begin(), pages.end());
  for (const fs::path& file : pages) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // The test is on in, not text: inserting an empty file's buffer sets failbit on text, so an
    // empty page would otherwise count as unreadable.
    if (!in) {
      problems.push_back({file, 0, "cannot be read"});
      continue;
    }
    // Every vok... element is taken as a tag, so that an unknown one shows
    // up as a segment and an unterminated one as an error.
    auto is_tag = [](std::string_view name) { return name.starts_with("vok"); };
    ScannedPage page;
    ScanError error;
    // A page that fails to scan gives this one problem, and its unknown tags are not looked at.
    if (!ScanPage(text.str(), is_tag, charset, &page, &error)) {
      problems.push_back({file, error.line, error.message});
      continue;
    }
    for (const PageSegment& segment : page.segments) {
      if (!segment.is_tag ||
          std::find(known.begin(), known.end(), segment.tag.key) != known.end()) {
        continue;
      }
      std::string message = "<" + segment.tag.spelled + "> is not a tag of any loaded module";
      // Given registered rather than known, so that the suggestion appears as the module spells
      // it; an empty result leaves the message without one.
      std::string guess = ClosestName(segment.tag.key, registered);
      if (!guess.empty()) message += " (did you mean <" + guess + ">?)";
      problems.push_back({file, segment.tag.line, message, true});
    }
  }
  return problems;
}

}  // namespace vokhost
