// Fuzz target: whole tag and action requests through the module's entry
// point, against the scriptable test host with the real database engine on
// an in-memory store (fresh for every input).
//
// Input: requests separated by lines "--". A request's first line is the tag
// name, or NAME.vokmodule for an action; each further line is a tag
// parameter "name=value", or a posted argument "?name=value" (split at the
// first tab instead when the line has one, for names holding "="). A request
// named "=ad" is no request: it stores one banner ad whose lines are
// "Field=value", so that later requests find ads to show and count. The
// names "=preferences" and "=save-preferences" make the region preferences
// page and its save, with the request's posted arguments. A request named
// "=file" writes its lines as they are to "import.csv" in the files folder,
// for the import page to read.
// With VTAG_FUZZ_TRACE set in the environment every request's result and
// page go to stderr, to see what an input does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/entry.h"
#include "core/host_bridge.h"
#include "core/vocabulary.h"
#include "db/database.h"
#include "platform/clock.h"
#include "support/test_host.h"
#include "support/test_host_engine.h"
#include "tags/bannerad/bannerad_internal.h"
#include "vok_interface.h"

namespace {

class FixedClock : public platform::Clock {
 public:
  platform::LocalTime Now() override { return {2002, 6, 15, 12, 30, 0}; }
  std::int32_t StandardBiasMinutes() override { return 0; }
};

struct Request {
  std::string name;
  std::map<std::string, std::string> parameters;
  std::vector<std::pair<std::string, std::string>> arguments;
  std::string file;  // the lines of a "=file" request
};

std::vector<Request> ParseRequests(std::string_view input) {
  std::vector<Request> requests;
  bool open = false;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line == "--") {
      open = false;
      continue;
    }
    if (!open) {
      requests.push_back({std::string(line), {}, {}, {}});
      open = true;
      continue;
    }
    if (requests.back().name == "=file") {
      requests.back().file.append(line).push_back('\n');
      continue;
    }
    const bool posted = !line.empty() && line[0] == '?';
    const std::string_view pair = posted ? line.substr(1) : line;
    const size_t tab = pair.find('\t');
    const size_t equals = tab != std::string_view::npos ? tab : pair.find('=');
    std::string name(pair.substr(0, equals));
    std::string value(equals == std::string_view::npos ? std::string_view()
                                                       : pair.substr(equals + 1));
    if (posted) {
      requests.back().arguments.emplace_back(std::move(name), std::move(value));
    } else {
      requests.back().parameters[std::move(name)] = std::move(value);
    }
  }
  return requests;
}

// A temporary files folder for the process, removed at exit. Never
// destroyed, so that the exit handler may still read it.
const std::filesystem::path& FilesFolder() {
  static const std::filesystem::path* const folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vtag_fuzz.XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* path = new std::filesystem::path(std::filesystem::path(pattern) / "");
    std::atexit([] {
      std::error_code error;
      std::filesystem::remove_all(FilesFolder(), error);
    });
    return path;
  }();
  return *folder;
}

void EmptyFilesFolder() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FilesFolder(), error)) {
    std::filesystem::remove_all(entry.path(), error);
  }
}

// Stores one banner ad with the request's lines as its field values; a field
// not given stays empty.
void StoreAd(vok_test::TestHost& host, const Request& request) {
  namespace names = vocabulary::banner_ad_db;
  static const VOKString* const kTextFields[] = {&names::kGroupField, &names::kClientField,
                                                 &names::kAdNameField, &names::kSalesMethodField,
                                                 &names::kHtmlCodeField};
  static const VOKString* const kBoolFields[] = {&names::kActiveField, &names::kNextField,
                                                 &names::kNextAllField};
  VOKContext* c = host.context();
  VOKDatabaseHandle handle = 0;
  if (OpenDatabaseConnection(c, "", "", "") != kVOKOk) std::abort();
  if (OpenDatabase(c, &handle, names::kDatabaseName, kVOKOpenRecords) == kVOKOk &&
      (GetFieldCount(c, &handle) != 0 || CreateBannerAdFields(c, &handle) == kVOKOk) &&
      CreateRecord(c, &handle) == kVOKOk) {
    for (const auto& [name, value] : request.parameters) {
      const VOKString field(name.data(), static_cast<std::uint32_t>(name.size()));
      const VOKString text(value.data(), static_cast<std::uint32_t>(value.size()));
      const auto named = [&field](const VOKString* known) { return *known == field; };
      if (std::any_of(std::begin(kTextFields), std::end(kTextFields), named)) {
        SetFieldText(c, &handle, field, text);
      } else if (std::any_of(std::begin(kBoolFields), std::end(kBoolFields), named)) {
        SetFieldBool(c, &handle, field, value == "1");
      } else {
        SetFieldInteger(c, &handle, field,
                        static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10)));
      }
    }
    AddRecord(c, &handle);
  }
  CloseDatabase(c, &handle);
  CloseDatabaseConnection(c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static FixedClock clock;
  platform::SetClockForTesting(&clock);
  vok_test::TestHost host;
  if (host.Run(&ProcessVOKRequest, kVOKRequestInitialize) != kVOKOk) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Request> requests =
      ParseRequests(std::string_view(reinterpret_cast<const char*>(data), size));
  if (requests.empty() || requests.size() > 8) return 0;
  EmptyFilesFolder();
  vok_test::TestHost host;
  vok_test::EngineDatabase database(host, FilesFolder());
  if (!database.ok()) std::abort();
  host.file_folder = FilesFolder().string();
  host.cgi_variables = {{"SCRIPT_NAME", "/admin/ads.html"}, {"REQUEST_METHOD", "POST"},
                        {"REMOTE_USER", "admin"},           {"REMOTE_ADDR", "127.0.0.1"},
                        {"SERVER_NAME", "localhost"},       {"SERVER_PORT", "8080"}};
  constexpr std::string_view kActionSuffix = ".vokmodule";
  for (const Request& request : requests) {
    host.ClearRecord();
    host.tag_parameters = request.parameters;
    host.arguments = request.arguments;
    VOKCode code = kVOKRequestTag;
    if (request.name == "=file") {
      std::ofstream(FilesFolder() / "import.csv", std::ios::binary) << request.file;
      continue;
    }
    if (request.name == "=ad") {
      StoreAd(host, request);
      database.NextRequest();
      continue;
    }
    if (request.name == "=preferences") {
      code = kVOKRequestGetPreferences;
    } else if (request.name == "=save-preferences") {
      code = kVOKRequestSavePreferences;
    } else if (request.name.size() > kActionSuffix.size() &&
               request.name.ends_with(kActionSuffix)) {
      host.action_name = request.name.substr(0, request.name.size() - kActionSuffix.size());
      code = kVOKRequestAction;
    } else {
      host.tag_name = request.name;
    }
    const VOKCode result = host.Run(&ProcessVOKRequest, code);
    if (std::getenv("VTAG_FUZZ_TRACE")) {
      std::fprintf(stderr, "== %s: %s\n%s\n", request.name.c_str(),
                   result == kVOKOk ? "0" : vok_test::TestHost::CodeName(result).c_str(),
                   host.page().c_str());
    }
    database.NextRequest();
    if (!host.protocol_errors().empty()) {
      std::fprintf(stderr, "protocol error: %s\n", host.protocol_errors().front().c_str());
      std::abort();
    }
  }
  return 0;
}
