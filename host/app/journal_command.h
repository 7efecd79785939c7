// `vokhost journal`: the change journal of a store on standard output, as
// text lines or CSV, filtered like the journal page.
#ifndef VOKHOST_APP_JOURNAL_COMMAND_H_
#define VOKHOST_APP_JOURNAL_COMMAND_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/config.h"

namespace vokhost {

struct JournalCommand {
  std::string source;  // a data source's name; empty: the embedded store
  // A login for the data source, passed as UID and PWD before its
  // connection string's own (for a target that holds none).
  std::string source_user;
  std::string source_password;
  std::string database;
  std::vector<int64_t> records;
  std::string field;
  std::optional<std::string> login;
  std::string since, until;     // "YYYY-MM-DD[THH:MM[:SS]]", UTC
  std::string format = "text";  // or "csv"
  int64_t limit = 0;            // the newest this many, still oldest first; 0: all
};

// Writes the matching entries, oldest first, to out; returns the exit
// status (1 with a reason on err when the filters or the store fail).
int RunJournalCommand(const Config& config, const JournalCommand& command, std::ostream& out,
                      std::ostream& err);

}  // namespace vokhost

#endif  // VOKHOST_APP_JOURNAL_COMMAND_H_
