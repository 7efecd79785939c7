// The table of configuration keys, and where each key's value goes.
#include "config/config_keys.h"

#include <limits>

#include "util/ascii.h"
#include "util/ip_address.h"

namespace vokhost::config_keys {

namespace {

namespace fs = std::filesystem;

// Each row of the table pairs a key with a captureless function that moves one parsed value into a
// Config. The caller finds the row, fills the Value field that belongs to the row's type and calls
// the function with a Where, whose folder and name matter to a few rows. An empty result means
// stored; any other text is a reason that reads on from the key's name. A row sees only its own
// value, so rules that tie two keys together have to wait until the whole file has been read. Keys
// may therefore come in any order within their tables.
fs::path From(const fs::path& base, const std::string& value) {
  fs::path p(value);
  // With base "/etc/vokhost", "site" becomes "/etc/vokhost/site" while "/srv/site" stays as it is.
  // An empty value gives the base folder itself, not an empty path.
  return p.is_absolute() ? p : base / p;
}

// T is deduced from the field, so the same row text works for int and size_t fields and the upper
// bound follows the field's type. For an int, 3000000000 is refused with "must be at most
// 2147483647". The count must not be negative, which Type::kCount promises; the cast below would
// turn a negative one into a huge number.
template <typename T>
std::string StoreCount(const Value& value, T* out) {
  // Both sides are compared as unsigned 64-bit numbers because T may be signed or unsigned. Cast
  // to int64_t instead, the maximum of a 64-bit size_t would become -1 and every count would be
  // refused.
  if (static_cast<uint64_t>(value.count) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return "must be at most " + std::to_string(std::numeric_limits<T>::max());
  }
  *out = static_cast<T>(value.count);
  // On a refusal *out keeps its earlier value, since the assignment comes after the check.
  return "";
}

// The data source the key's NAME names, added when it is the first key of it.
DataSource* Source(const Where& where, Config* config) {
  // The match is exact, so "Main" and "main" are two sources. Because the rows for kind, target
  // and max_connections all look the source up here, those three keys can come in any order and
  // still fill one entry.
  for (DataSource& source : config->data_sources) {
    if (source.name == where.name) return &source;
  }
  // Growing the vector can move its elements, so a pointer returned by an earlier call must not be
  // used after this one. The rows below use theirs at once and don't keep it.
  DataSource& source = config->data_sources.emplace_back();
  source.name = where.name;
  return &source;
}

// The rows stand in the README's order, and a test compares the two row by row, so moving a row or
// rewording a default or help text means changing the README too. The default text is only shown:
// the value in force when a key is absent comes from the member initializers in config.h, and a
// new default has to be entered in both places.
const Key kKeys[] = {
    {"listen", Type::kString, "`\"127.0.0.1:8080\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       if (!ParseListen(v.text, &c->listen_host, &c->listen_port)) {
         return "must be HOST:PORT, not \"" + v.text + "\"";
       }
       return "";
     },
     "Listen address `HOST:PORT` (`[v6]:PORT`; `:PORT` for every IPv4 address; port 0 picks a free "
     "one)."},
    {"root", Type::kString, "`share/vokhost/site` beside an installed binary, else `examples/site`",
     [](const Value& v, const Where& w, Config* c) -> std::string {
       // This path and those of state and modules are joined to the file's folder right away,
       // because that folder is known while the file is read. Paths that hang on the state folder
       // are stored as written instead; see protection.users_file.
       c->root = From(w.base, v.text);
       return "";
     },
     "Document root."},
    {"state", Type::kString, "`\"state\"`, in the working folder",
     [](const Value& v, const Where& w, Config* c) -> std::string {
       c->state = From(w.base, v.text);
       return "";
     },
     "State folder."},
    {"modules", Type::kStrings, "the module beside vokhost",
     [](const Value& v, const Where& w, Config* c) -> std::string {
       // The array replaces what was there rather than adding to it. An empty array therefore
       // brings back the default, the module built beside vokhost.
       c->modules.clear();
       for (const std::string& m : v.strings) c->modules.push_back(From(w.base, m));
       return "";
     },
     "Array of module files to load."},
    {"charset", Type::kString, "`\"utf-8\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // Only these exact spellings match, so "Utf-8" is refused. A refusal leaves the charset as
       // it was.
       if (v.text == "utf-8" || v.text == "UTF-8") {
         c->charset = Charset::kUtf8;
       } else if (v.text == "iso-8859-1" || v.text == "ISO-8859-1" || v.text == "latin1") {
         c->charset = Charset::kLatin1;
       } else {
         return "must be \"utf-8\" or \"iso-8859-1\", not \"" + v.text + "\"";
       }
       return "";
     },
     "The site's charset: `\"utf-8\"` or `\"iso-8859-1\"` (also `\"latin1\"`)."},
    {"threads", Type::kCount, "`0`: one per processor",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // StoreCount bounds this by the range of int alone, so the row itself takes 5000; the 1024
       // in the help text is not tested here.
       return StoreCount(v, &c->threads);
     },
     "Worker threads, at most 1024."},
    {"regions", Type::kStrings, "`[]`; `/` always exists",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // Prefixes are stored as written. The row would take "shop/" too, so the refusal of a
       // prefix without its leading slash has to come from a later step.
       c->regions = v.strings;
       return "";
     },
     "Path prefixes with their own tag preferences."},
    {"show_failed_tags_inline", Type::kBool, "`false`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->show_failed_tags_inline = v.flag;
       return "";
     },
     "Show a failed tag's reports in its place and serve the page, instead of the 500 error page."},
    {"limits.body_bytes", Type::kCount, "`8388608`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.body_bytes);
     },
     "Largest request body; more is answered with 413."},
    {"limits.header_bytes", Type::kCount, "`16384`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.header_bytes);
     },
     "Largest request head, at least 1024; more is answered with 431."},
    {"limits.request_seconds", Type::kCount, "`30`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.request_seconds);
     },
     "Time for a request's body to arrive (408 after it); a connection that stays silent is closed "
     "after it."},
    {"limits.head_seconds", Type::kCount, "`10`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.head_seconds);
     },
     "Time for a request's whole head to arrive, counted from the connection's start or its "
     "previous answer (408 after it); a kept-alive connection that sends nothing is closed after "
     "it."},
    {"limits.body_min_rate", Type::kCount, "`1024`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.body_min_rate);
     },
     "Bytes per second a body must average once `head_seconds` have passed (408 below it); `0`: no "
     "minimum."},
    {"limits.body_budget_bytes", Type::kCount, "`268435456`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // The budget must not be below limits.body_bytes, but either key may come first in the
       // file, so the row can't compare them. A body_bytes of 1000 with a budget of 999 passes
       // both rows and is refused afterwards.
       return StoreCount(v, &c->limits.body_budget_bytes);
     },
     "Bytes that the bodies of all requests in flight may hold together (each counts its "
     "`Content-Length` until its answer is out), at least `limits.body_bytes`; a body past it "
     "sheds "
     "the slowest unfinished ones or is answered with 503 and `Retry-After: 5`. Bodies of up to "
     "64 KB always go in."},
    {"limits.connections", Type::kCount, "`2048`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // The row takes any count that fits, even 8; the lower bound of 16 is applied outside it.
       // The same holds for the per-address limit below, which may not exceed this one: 101
       // against 100 is refused only once both are known.
       return StoreCount(v, &c->limits.connections);
     },
     "Connections open at once, 16 to 1000000; from seven eighths of it each new connection sheds "
     "another (idle kept-alive ones first, then those that have not sent a whole head, then the "
     "slowest bodies), and past it, with nothing to shed, new ones are refused. The open-file "
     "limit "
     "is raised to fit."},
    {"limits.connections_per_address", Type::kCount, "`64`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.connections_per_address);
     },
     "Connections open at once from one client address (an IPv6 address counts by its /64); more "
     "are refused. `0`: no limit. The trusted proxies have none."},
    {"limits.held_answers", Type::kCount, "`0`: eight per worker thread",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.held_answers);
     },
     "Answers that may wait at once for the embedded store's flush to check and keep the changes "
     "of calls that read a snapshot; a page with tags or an action that arrives beyond it waits, "
     "its connection suspended, and starts in arrival order as those answers go out. Static "
     "files, pages without tags and calls that never wait for the flush are not held back."},
    {"limits.arguments", Type::kCount, "`10000`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.arguments);
     },
     "Arguments of one request (query and form); more are answered with 414 (query) or 413 "
     "(body)."},
    {"limits.argument_bytes", Type::kCount, "`16777216`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->limits.argument_bytes);
     },
     "Bytes the arguments of one request take once decoded, each counted 64 bytes more; more are "
     "answered as for `limits.arguments`."},
    {"proxies.trusted", Type::kStrings, "`[]`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // Cleared first, so a file's list replaces one set earlier. If an entry fails to parse, the
       // ones before it are already stored, and a Config whose load was refused should be dropped,
       // not used.
       c->trusted_proxies.clear();
       for (const std::string& text : v.strings) {
         IpPrefix prefix;
         if (!ParseIpPrefix(text, &prefix)) {
           return "must hold addresses or prefixes (such as \"127.0.0.1\" or \"10.0.0.0/8\"), "
                  "not \"" +
                  text + "\"";
         }
         c->trusted_proxies.push_back(prefix);
       }
       return "";
     },
     "Addresses or prefixes (`\"127.0.0.1\"`, `\"10.0.0.0/8\"`, `\"::1\"`) of the proxies whose "
     "forwarding header names the client: that client's address is the request's `REMOTE_ADDR` and "
     "is used for counting, login throttling, the journal and the access log."},
    {"proxies.header", Type::kString, "`\"X-Forwarded-For\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // HTTP header names ignore letter case, so "forwarded" is as good as "Forwarded" here,
       // unlike the charset names, which must match exactly.
       if (EqualsIgnoreAsciiCase(v.text, "X-Forwarded-For")) {
         c->forwarding_header = ForwardingHeader::kXForwardedFor;
       } else if (EqualsIgnoreAsciiCase(v.text, "Forwarded")) {
         c->forwarding_header = ForwardingHeader::kForwarded;
       } else {
         return "must be \"X-Forwarded-For\" or \"Forwarded\", not \"" + v.text + "\"";
       }
       return "";
     },
     "The header the trusted proxies set: `\"X-Forwarded-For\"` or `\"Forwarded\"` (its `for=`). "
     "The other one is not believed."},
    {"protection.prefixes", Type::kStrings, "`[\"/admin/\", \"/_vokhost/\"]`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // The list replaces the default one: with ["/private/"], "/admin/" is no longer in it and
       // has to be repeated to stay protected.
       c->protected_prefixes = v.strings;
       return "";
     },
     "Path prefixes that need a login (`/_vokhost/` always does)."},
    {"protection.admit", Type::kGroups, "`{}`: every prefix admits `admin`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // Entries are merged by prefix: a prefix in the file takes over its whole group list, and
       // prefixes the file doesn't name keep theirs. Whether a prefix is a protected one can't be
       // told here, since protection.prefixes may not have been read yet.
       for (const auto& [prefix, groups] : v.groups) c->admitted_groups[prefix] = groups;
       return "";
     },
     "A table of `\"PREFIX\" = [\"group\", ...]`: the groups a protected prefix admits. Each "
     "PREFIX must be one of `protection.prefixes` or `/_vokhost/`."},
    {"protection.guarded", Type::kStrings, "`[]`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->guarded = v.strings;
       return "";
     },
     "Pages, or prefixes ending in `/`, served only on a guard's redirect for the same login, "
     "once, within 30 seconds."},
    {"protection.users_file", Type::kString, "`\"users\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // Stored without w.base, because a relative users file belongs to the state folder and not
       // to the configuration file's folder. Joining it here would point to the wrong place, and
       // the state folder may still change after this row has run. files.folder and the two logs
       // work the same way.
       c->users_file = v.text;
       return "";
     },
     "The logins file (`user:hash` or `user:hash:group,group` lines)."},
    {"protection.login_cache_seconds", Type::kCount, "`60`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->login_cache_seconds);
     },
     "How long a verified login is remembered (by a hash of the credentials); `0`: not at all."},
    {"files.folder", Type::kString, "`\"files\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->files_folder = v.text;
       return "";
     },
     "The files folder of export and import."},
    {"files.csv_encoding", Type::kString, "`\"latin1\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // This list of spellings is not the one charset uses: "UTF-8" in capitals is accepted there
       // and refused here.
       if (v.text == "latin1" || v.text == "iso-8859-1") {
         c->csv_encoding = CsvEncoding::kLatin1;
       } else if (v.text == "utf-8") {
         c->csv_encoding = CsvEncoding::kUtf8;
       } else {
         return "must be \"latin1\" or \"utf-8\", not \"" + v.text + "\"";
       }
       return "";
     },
     "The encoding of export files: `\"latin1\"` (ISO-8859-1, as the module stores texts) or "
     "`\"utf-8\"` (with a byte-order mark, as spreadsheets expect). Imports read either."},
    {"files.import_form", Type::kString, "`\"\"`: no Import buttons",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // An empty text is allowed and turns the Import buttons off; testing for it first also
       // keeps text[0] from being read on an empty string. "/admin/ads.html?File={file}" passes,
       // "admin/ads.html?File={file}" fails for its missing slash, and "/admin/ads.html" fails
       // because nothing in it stands for the file's name.
       if (!v.text.empty() && (v.text[0] != '/' || v.text.find("{file}") == std::string::npos)) {
         return "must be a path of the site with a query holding {file}, such as "
                "\"/admin/ads.html?Action=Import&File={file}\"";
       }
       c->import_form = v.text;
       return "";
     },
     "The form that imports a file of the files folder, as a path of the site and a query whose "
     "`{file}` stands for the file's name: the files page gives each CSV file an Import button "
     "that posts the query's fields to that path."},
    {"logs.access", Type::kString, "`\"logs/access.log\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->access_log = v.text;
       return "";
     },
     "Access log (combined log format)."},
    {"logs.host", Type::kString, "`\"logs/vokhost.log\"`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->host_log = v.text;
       return "";
     },
     "Host log."},
    {"data_sources.NAME.kind", Type::kString, "`\"sqlite\"`",
     [](const Value& v, const Where& w, Config* c) -> std::string {
       // The source is looked up before the kind is checked, so the entry exists from its first
       // key on. A source that has only a kind is then found without a target and reported.
       DataSource* source = Source(w, c);
       if (v.text == "sqlite") {
         source->kind = DataSource::Kind::kSqlite;
       } else if (v.text == "odbc") {
         source->kind = DataSource::Kind::kOdbc;
       } else if (v.text == "postgresql") {
         source->kind = DataSource::Kind::kPostgres;
       } else {
         return "must be \"sqlite\", \"odbc\" or \"postgresql\", not \"" + v.text + "\"";
       }
       return "";
     },
     "`\"sqlite\"`, `\"odbc\"` or `\"postgresql\"` (PostgreSQL through libpq): what `target` "
     "names."},
    {"data_sources.NAME.target", Type::kString, "required",
     [](const Value& v, const Where& w, Config* c) -> std::string {
       // The target is kept as written because its meaning depends on the kind, which may come
       // later in the file. Only a SQLite target is a path to be joined to the file's folder;
       // "Driver=x" of an ODBC source must stay untouched.
       Source(w, c)->target = v.text;
       return "";
     },
     "A SQLite file, an ODBC connection string or a libpq connection string (either without "
     "login)."},
    {"data_sources.NAME.max_connections", Type::kCount, "`16`",
     [](const Value& v, const Where& w, Config* c) -> std::string {
       // The range is checked before Source is called, so 0 or 1025 adds no entry, and the cast to
       // int below can't lose anything.
       if (v.count < 1 || v.count > 1024) return "must be 1 to 1024";
       Source(w, c)->max_connections = static_cast<int>(v.count);
       return "";
     },
     "ODBC and PostgreSQL: connections per login lent at once, 1 to 1024."},
    {"journal.enabled", Type::kBool, "`true`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->journal = v.flag;
       return "";
     },
     "Keep the change journal: one entry for every field of a record that a request adds, changes "
     "or deletes, in the same store and transaction (see \"The change journal\")."},
    {"journal.skip_databases", Type::kStrings, "`[]`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->journal_skip = v.strings;
       return "";
     },
     "Module databases whose changes are not journaled, by the name the module gives them (for "
     "example `\"__VOKDB__Banner_Ads__\"`)."},
    {"journal.keep_days", Type::kCount, "`400`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->journal_keep_days);
     },
     "Entries older than this many days are deleted in the background (hourly); `0` keeps them for "
     "ever."},
    {"counting.click_window", Type::kCount, "`30`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->counting.click_window_seconds);
     },
     "Seconds in which another click on the same link from the same address does not count (see "
     "\"Counts an ad buyer can trust\"); `0`: every click counts."},
    {"counting.view_window", Type::kCount, "`0`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       return StoreCount(v, &c->counting.view_window_seconds);
     },
     "The same for another view of the same page; `0`: every view counts."},
    {"counting.crawlers", Type::kStrings,
     "`[\"Googlebot\", \"bingbot\", \"Slurp\", \"DuckDuckBot\", \"Baiduspider\", \"YandexBot\", "
     "\"AhrefsBot\", \"SemrushBot\", \"facebookexternalhit\"]`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // A list in the file replaces the built-in crawlers, so adding one means repeating the
       // others. An empty array leaves no crawler excluded from the counts.
       c->counting.crawlers = v.strings;
       return "";
     },
     "`User-Agent` substrings (any letter case) whose requests never count."},
    {"counting.pages", Type::kStrings, "`[]`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->counting.pages = v.strings;
       return "";
     },
     "Path prefixes of the pages the counting rules apply to (the demo configuration: "
     "`[\"/ads/\"]`)."},
    {"counting.actions", Type::kStrings, "`[\"BannerAd\"]`",
     [](const Value& v, const Where&, Config* c) -> std::string {
       c->counting.actions = v.strings;
       return "";
     },
     "Actions (`NAME.vokmodule`, any letter case) the counting rules apply to."},
    {"preferences.data_source", Type::kString, "none: the embedded store",
     [](const Value& v, const Where&, Config* c) -> std::string {
       // Only the name is stored. The source it refers to may be defined further down in the file,
       // so it isn't looked up here.
       c->preferences_source = v.text;
       return "";
     },
     "A data source that keeps the region preferences, shared by every host that names it; its "
     "login is in its `target`."},
};

}  // namespace

// The span covers a static array, so it stays valid as long as the program runs, and its length
// follows the array when a row is added.
std::span<const Key> Keys() { return kKeys; }

std::string_view TypeName(Type type) {
  // Without a default label, a compiler can warn when Type gains a value that has no case here.
  // These names are also printed in the README's Type column, so changing one changes the
  // reference.
  switch (type) {
    case Type::kString:
      return "string";
    case Type::kStrings:
      return "array of strings";
    case Type::kCount:
      return "integer";
    case Type::kBool:
      return "boolean";
    case Type::kGroups:
      return "table";
  }
  // Reached only for a value outside the listed cases; it also gives every path a return.
  return "";
}

}  // namespace vokhost::config_keys
