// How a request without a login to check starts: answered at once, its
// answer held until its changes are durable, or parked by the admission
// while many held answers wait for the embedded store's committer.
#include <sys/stat.h>

#include "modules/module_loader.h"
#include "site/paths.h"
#include "site/site.h"
#include "util/ascii.h"

namespace vokhost {

namespace fs = std::filesystem;

std::optional<HttpResponse> Site::StartOpen(const HttpRequest& request,
                                            std::function<void(Next)> resume, bool admitted) {
  auto held = std::make_shared<HeldAnswer>();
  HttpResponse response = Answer(request, nullptr, held.get());
  std::shared_ptr<HeldCommit> commit = held->commit;
  // Counted while a call that read a snapshot waits for the check of its
  // changes at the flush. A call handed on before it ran (to the threads of
  // a source that locks rows, or to the locked threads, where it holds the
  // write lock) reads nothing that the flush could find changed.
  bool waits = held->finish && !commit->Ended();
  if (admitted && !waits) admission_->Release();
  if (!held->finish) return response;
  if (waits) {
    if (!admitted) admission_->Hold();
    // The slot goes before the answer: once the answer is out, nothing may
    // touch the site any more (its owner may be ending it).
    resume = [this, answer = std::move(resume)](Next next) {
      admission_->Release();
      answer(std::move(next));
    };
  }
  // The worker goes on with other connections.
  delivery_->Deliver(std::move(commit), std::move(held), std::move(resume));
  return std::nullopt;
}

bool Site::MayWaitForCommitter(const HttpRequest& request) {
  std::string_view raw_path = std::string_view(request.target).substr(0, request.target.find('?'));
  std::optional<std::string> path = DecodeUrlPath(raw_path);
  if (!path || PathHasPrefix(*path, kAdminPrefix)) return false;
  auto waits = [](const CallHistory& history) {
    CallHistory::Place place = history.place();
    return place != CallHistory::Place::kNoStore && place != CallHistory::Place::kRowLocking;
  };
  std::string_view last = std::string_view(*path).substr(path->rfind('/') + 1);
  if (last.size() > kActionSuffix.size() &&
      EqualsIgnoreAsciiCase(last.substr(last.size() - kActionSuffix.size()), kActionSuffix)) {
    const Binding* binding =
        modules_->FindAction(last.substr(0, last.size() - kActionSuffix.size()));
    return binding != nullptr && waits(*ActionHistory(binding));
  }
  struct stat st {};
  std::shared_ptr<const fs::path> file = Resolve(*path, &st);
  if (file && S_ISDIR(st.st_mode) && path->back() == '/') file = Resolve(*path + "index.html", &st);
  if (!file || !S_ISREG(st.st_mode) || !IsPageFile(*file)) return false;
  std::shared_ptr<const CachedPage> page = LoadPage(*file, st);
  if (page == nullptr || !page->ok || page->plain) return false;
  const std::vector<PageSegment>& segments = page->page.segments;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].is_tag && modules_->FindTag(segments[i].tag.key) != nullptr &&
        waits(page->histories[i])) {
      return true;
    }
  }
  return false;
}

}  // namespace vokhost
