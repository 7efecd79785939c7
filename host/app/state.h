// The state folder: its layout and the link key shared with modules.
#ifndef VOKHOST_APP_STATE_H_
#define VOKHOST_APP_STATE_H_

#include <filesystem>
#include <string>

#include "config/config.h"

namespace vokhost {

inline constexpr const char kLinkKeyVariable[] = "QUORVANE_LINK_KEY";
inline constexpr size_t kLinkKeyBytes = 15;

// Creates the state folder, the files folder and the log folders.
bool PrepareState(const Config& config, std::string* error);

// Holds <state>/vokhost.lock (an flock) for as long as *lock stays open, and
// writes this process's id into it. Returns false with a reason naming the
// other process when another server holds the state folder already: two
// servers on one embedded store would each keep its caches and pending
// rows as if alone.
bool LockState(const std::filesystem::path& state, int* lock, std::string* error);

// Reads the secret of size bytes in file, making one from the system's
// random source (mode 0600) when the file does not exist yet. A file that
// others may read is used, with a warning in *warning; one of another size
// is an error.
bool LoadStateSecret(const std::filesystem::path& file, unsigned char* secret, size_t size,
                     std::string* warning, std::string* error);

// Reads <state>/link.key, writing 15 random bytes with mode 0600 when it does
// not exist yet, and exports it as 30 hexadecimal digits in
// QUORVANE_LINK_KEY unless the environment already has that variable. A key
// file that others may read is used, with a warning in *warning.
bool ExportLinkKey(const std::filesystem::path& state, std::string* warning, std::string* error);

}  // namespace vokhost

#endif  // VOKHOST_APP_STATE_H_
