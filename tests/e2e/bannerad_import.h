// Loads banner ads into a vokhost's store from outside the server, for the
// end-to-end tests and benchmarks: the CSV import an administrator would run,
// made through the host's engine on the server's state folder.
#ifndef VOKHOST_TESTS_E2E_BANNERAD_IMPORT_H_
#define VOKHOST_TESTS_E2E_BANNERAD_IMPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>

namespace vokhost::e2e {

// The header row of a banner-ad CSV: the fourteen field names.
extern const char kBannerAdCsvHeader[];

// Writes csv (a header row of field names, then one ad per row) into the
// state folder's files folder and imports it into the banner-ad database,
// whose fields must already be defined (any display of an ad defines them).
// Returns the number of ads imported; 0 with *error set on failure.
std::uint32_t ImportBannerAds(const std::filesystem::path& state, const std::string& csv,
                              std::string* error);

}  // namespace vokhost::e2e

#endif  // VOKHOST_TESTS_E2E_BANNERAD_IMPORT_H_
