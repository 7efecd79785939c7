// Loads banner ads into a vokhost's store through the host's engine.
#include "e2e/bannerad_import.h"

#include <fstream>

#include "db/engine.h"
#include "vok_interface.h"

namespace vokhost::e2e {
namespace {

constexpr char kDatabase[] = "__VOKDB__Banner_Ads__";

template <typename T>
VOKWord Arg(T* pointer) {
  // The engine's call interface takes its arguments as integer words, so pointers are passed by
  // their bits. Whatever is pointed to must stay alive until the call returns.
  return reinterpret_cast<VOKWord>(pointer);
}

}  // namespace

const char kBannerAdCsvHeader[] =
    "Group,Client,Ad Name,Active,Sales Method,Projected Hits,Projected Clicks,Start Date,"
    "End Date,HTML Code,Impressions,Click Thrus,Next,Next All\n";

std::uint32_t ImportBannerAds(const std::filesystem::path& state, const std::string& csv,
                              std::string* error) {
  const std::filesystem::path files = state / "files";
  std::string path = (files / "bannerad-import.csv").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the engine reads it. An earlier import file is overwritten.
  std::ofstream(path, std::ios::binary) << csv;
  db::EngineOptions options;
  options.database_file = (state / "vokhost.db").string();
  options.files_folder = files;
  auto engine = db::Engine::Open(options, error);
  if (!engine) return 0;
  auto session = engine->NewSession();
  std::uint32_t handle = 0;
  // The counts include the terminating zero: 21 characters plus one give 22 here, and likewise 1
  // for the empty string and size + 1 for the path.
  std::uint32_t nameCount = sizeof kDatabase;
  char empty[1] = {0};
  std::uint32_t emptyCount = 1;
  std::uint32_t mode = kVOKOpenRecords;
  std::uint32_t pathCount = static_cast<std::uint32_t>(path.size() + 1);
  std::uint32_t imported = 0;
  VOKCode result = session->Call(kVOKDbOpenConnection, 0, 0, 0, 0, 0, 0);
  if (result == kVOKOk) {
    result = session->Call(kVOKDbOpenDatabase, Arg(&handle), Arg(kDatabase), Arg(&nameCount),
                           Arg(empty), Arg(&emptyCount), Arg(&mode));
  }
  if (result == kVOKOk) {
    result = session->Call(kVOKDbImportRecords, Arg(&handle), Arg(path.data()), Arg(&pathCount), 0,
                           0, Arg(&imported));
    // The return code is dropped so that result still holds the outcome of the import.
    session->Call(kVOKDbCloseDatabase, Arg(&handle), 0, 0, 0, 0, 0);
  }
  if (result == kVOKOk) result = session->Call(kVOKDbCloseConnection, 0, 0, 0, 0, 0, 0);
  session->Commit();
  // Calls that succeed don't prove that the data was stored, so the commit is checked as well.
  if (result != kVOKOk || session->CommitFailed()) {
    *error = "the import failed with code " + std::to_string(result);
    return 0;
  }
  return imported;
}

}  // namespace vokhost::e2e
