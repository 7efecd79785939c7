// The journal command: opens the configured stores, reads and prints.
#include "app/journal_command.h"

#include <algorithm>
#include <cctype>

#include "db/csv.h"
#include "db/engine.h"
#include "db/odbc_backend.h"
#include "db/postgres_backend.h"
#include "site/journal_report.h"

namespace vokhost {

namespace {

// The configured data sources, the one named by the command with its login
// put in front of its connection string.
std::vector<db::DataSource> WithLogin(const Config& config, const JournalCommand& command) {
  // Works on a copy, so the login reaches the engine's options while the caller's Config stays as
  // it was.
  std::vector<db::DataSource> sources = config.data_sources;
  if (command.source_user.empty()) return sources;
  for (db::DataSource& source : sources) {
    if (source.name != command.source) continue;
    if (source.kind == db::DataSource::Kind::kOdbc) {
      // ODBC uses the first of two equal keywords, so the login goes in front: "DSN=x" becomes
      // "UID=...;PWD=...;DSN=x" and wins over a UID further on.
      source.target = "UID=" + db::OdbcAttributeValue(command.source_user) +
                      ";PWD=" + db::OdbcAttributeValue(command.source_password) + ";" +
                      source.target;
    } else if (source.kind == db::DataSource::Kind::kPostgres) {
      source.target = db::PostgresConnectionWithLogin(source.target, command.source_user,
                                                      command.source_password);
    }
  }
  return sources;
}

// Decides whether a failed read gets the hint about --source-user. A name that matches no data
// source counts as holding a login, which keeps the hint off an error it cannot help with.
bool HoldsLogin(const Config& config, const std::string& source) {
  for (const db::DataSource& candidate : config.data_sources) {
    if (candidate.name != source) continue;
    if (candidate.kind == db::DataSource::Kind::kPostgres) {
      return db::PostgresConnectionHoldsUser(candidate.target);
    }
    // ODBC keywords ignore case, so the search runs on an upper-case copy: "uid=me" is found as
    // "UID=ME". The cast matters because toupper is undefined for negative char values.
    std::string target = candidate.target;
    for (char& c : target) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return target.find("UID=") != std::string::npos;
  }
  return true;
}

}  // namespace

int RunJournalCommand(const Config& config, const JournalCommand& command, std::ostream& out,
                      std::ostream& err) {
  db::JournalFilter filter;
  filter.database = ToModule(config.charset, command.database);
  filter.records = command.records;
  filter.field = ToModule(config.charset, command.field);
  filter.login = command.login;
  // An empty text leaves the filter's own bound in place. The flag marks the upper bound, where a
  // bare date has to take in its whole day.
  if ((!command.since.empty() && !ParseJournalTime(command.since, false, &filter.from_ms)) ||
      (!command.until.empty() && !ParseJournalTime(command.until, true, &filter.to_ms))) {
    err << "vokhost: --since and --until take a time such as 2026-12-22 or 2026-12-22T10:30\n";
    return 1;
  }
  if (command.format != "text" && command.format != "csv") {
    err << "vokhost: --format is text or csv\n";
    return 1;
  }
  std::error_code ec;
  std::filesystem::path file = config.state / "vokhost.db";
  // Tested before the engine opens, even when a named source is to be read. With ec, a path that
  // cannot be examined is reported as absent instead of throwing.
  if (!std::filesystem::exists(file, ec)) {
    err << "vokhost: there is no store at " << file.string() << "\n";
    return 1;
  }
  db::EngineOptions options;
  options.database_file = file.string();
  options.files_folder = config.files_folder;
  options.data_sources = WithLogin(config, command);
  options.upkeep = false;  // a reader neither prunes nor ends others' imports
  std::string error;
  std::unique_ptr<db::Engine> engine = db::Engine::Open(options, &error);
  if (!engine) {
    err << "vokhost: " << error << "\n";
    return 1;
  }
  // The newest `limit` entries are read newest first, then printed in order.
  filter.newest_first = command.limit > 0;
  filter.limit = command.limit;
  std::vector<db::JournalEntry> entries;
  // Entries are collected before anything is printed, because they may have to be reversed and
  // because a read that fails midway must leave nothing on out.
  if (!engine->ReadJournal(
          command.source, filter,
          [&](const db::JournalEntry& entry) {
            entries.push_back(entry);
            return true;
          },
          &error)) {
    err << "vokhost: " << error;
    if (!command.source.empty() && command.source_user.empty() &&
        !HoldsLogin(config, command.source)) {
      err << " (its connection string holds no login: give one with --source-user USER and "
             "the password on standard input)";
    }
    err << "\n";
    return 1;
  }
  // With entries 1 to 5 and a limit of 2, the read gives 5, 4 and this restores 4, 5.
  if (filter.newest_first) std::reverse(entries.begin(), entries.end());
  if (command.format == "csv") {
    std::string text;
    db::AppendCsvRecord(JournalCsvHeader(), &text);
    for (const db::JournalEntry& entry : entries) {
      db::AppendCsvRecord(JournalCsvFields(entry, config.charset), &text);
    }
    out << text;
  } else {
    for (const db::JournalEntry& entry : entries) {
      out << JournalTextLine(entry, config.charset) << "\n";
    }
  }
  // A full disk or closed pipe may show up only when the buffer is written, so the stream is
  // tested after the flush.
  out.flush();
  return out ? 0 : 1;
}

}  // namespace vokhost
