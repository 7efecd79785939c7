// /_vokhost/files/: the files folder of export and import through the
// browser. Administrators list it, download a file, upload one and delete
// one. A name is one plain path segment and must stay inside the folder as
// export and import names must; links are neither followed nor replaced.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "db/files.h"
#include "http/message_page.h"
#include "http/request_args.h"
#include "site/admin_frame.h"
#include "site/admin_router.h"
#include "util/ascii.h"
#include "util/host_log.h"
#include "util/html.h"
#include "util/url.h"

namespace vokhost {

namespace fs = std::filesystem;

namespace {

// Serves the files folder in the browser: the bare prefix shows the list, a name after it
// downloads that file, and a POST to the bare prefix uploads or deletes as its `action` field
// says. Download and delete find their file through FileInFolder; upload makes similar checks
// itself, because its target need not exist yet. A successful change answers with a redirect to
// the list and a note in the query, so that reloading the page does not repeat it. Nothing is
// cached: each request reads the folder anew.
constexpr std::string_view kFilesPage = "/_vokhost/files/";

// One path segment of printable characters, not hidden: no '/', '\', '"'
// (it goes into a Content-Disposition header) or control bytes, not
// starting with '.', at most 255 bytes.
bool IsPlainFileName(std::string_view name) {
  // The empty check must come before front(). Refusing a leading dot also rules out "." and "..".
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Bytes of UTF-8 letters can be negative as plain char and would count as control bytes; as
    // unsigned they are 0x80 or more and pass.
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '"';
  });
}

// True iff the entry `name` of folder itself (not what a link there leads
// to) is a symbolic link or anything but a regular file; false when there
// is no such entry.
bool IsOtherThanAFile(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(folder / std::string(name), ec);
  return fs::exists(status) && !fs::is_regular_file(status);
}

// The regular file `name` directly in `folder` (no link), or nullopt.
std::optional<fs::path> FileInFolder(const fs::path& folder, std::string_view name) {
  fs::path resolved;
  if (!IsPlainFileName(name) || !db::ResolveInside(folder, name, &resolved)) return std::nullopt;
  std::error_code ec;
  if (IsOtherThanAFile(folder, name) || !fs::is_regular_file(fs::symlink_status(resolved, ec))) {
    return std::nullopt;
  }
  return resolved;
}

// Status 303 makes the browser fetch the list with GET after its POST. `note` goes into the
// address as it is, so callers encode the name in it.
HttpResponse SeeFilesPage(const std::string& note) {
  HttpResponse response;
  response.status = 303;
  response.headers.emplace_back("Location", std::string(kFilesPage) + "?" + note);
  return response;
}

// A size as a person reads it: "512 bytes", "1.5 KB", "8 MB" (of 1,024).
std::string ReadableSize(uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double size = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (size >= 1024 && unit + 1 < std::size(units)) {
    size /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, size < 10 ? "%.1f" : "%.0f", size);
  std::string out = text;
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  return out + " " + units[unit];
}

// The Import button of a CSV file: a form posting the fields of the
// configured import form's query, {file} replaced by the file's name, to its
// path. Empty when no import form is configured or the file is no CSV.
std::string ImportButton(const std::string& import_form, const std::string& entry) {
  if (import_form.empty() || entry.size() < 4 ||
      !EqualsIgnoreAsciiCase(std::string_view(entry).substr(entry.size() - 4), ".csv")) {
    return "";
  }
  size_t question = import_form.find('?');
  Arguments fields;
  if (question != std::string::npos) ParseUrlEncoded(import_form.substr(question + 1), &fields);
  std::string html =
      "<form method=\"post\" action=\"" + HtmlEscape(import_form.substr(0, question)) + "\">";
  for (const auto& [name, value] : fields) {
    std::string filled = value;
    for (size_t at; (at = filled.find("{file}")) != std::string::npos;)
      filled.replace(at, 6, entry);
    html += "<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" +
            HtmlEscape(filled) + "\">";
  }
  return html + "<input type=\"submit\" value=\"Import\"></form>";
}

// The time of the last change in UTC, or "" when stat fails, for instance because the file was
// deleted after it was listed. gmtime_r fills a local struct, so concurrent requests do not share
// one.
std::string Modified(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return "";
  std::tm tm{};
  gmtime_r(&st.st_mtime, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

// One file of the folder, as a download.
HttpResponse Download(const fs::path& folder, const std::string& name) {
  std::optional<fs::path> file = FileInFolder(folder, name);
  if (!file) return MessagePage(404, "Not found", "There is no file " + name + " in the folder.");
  std::error_code ec;
  HttpResponse response;
  response.file = *file;
  response.file_size = fs::file_size(*file, ec);
  if (ec) return MessagePage(404, "Not found", "There is no file " + name + " in the folder.");
  response.headers.emplace_back("Content-Type", "application/octet-stream");
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// Saves the posted file "file" under its own name, replacing one of the
// same name.
HttpResponse Upload(const AdminContext& site, const AdminRequest& request, const fs::path& folder) {
  const std::string* type = request.http.Header("content-type");
  std::optional<std::string> boundary =
      type ? MultipartBoundary(*type) : std::optional<std::string>();
  std::vector<UploadedFile> files;
  if (!boundary || !ParseMultipartFiles(request.http.body, *boundary, &files)) {
    return MessagePage(400, "Bad request", "The upload could not be read.");
  }
  auto upload = std::find_if(files.begin(), files.end(),
                             [](const UploadedFile& f) { return f.field == "file"; });
  if (upload == files.end() || upload->file_name.empty()) {
    return MessagePage(400, "No file", "Choose a file to upload first.");
  }
  // Some browsers send the whole path of the file on the client.
  std::string base = upload->file_name.substr(upload->file_name.find_last_of("/\\") + 1);
  fs::path target;
  std::error_code ec;
  if (!IsPlainFileName(base) || !db::ResolveInside(folder, base, &target) ||
      IsOtherThanAFile(folder, base) ||
      (fs::exists(fs::symlink_status(target, ec)) &&
       !fs::is_regular_file(fs::symlink_status(target, ec)))) {
    return MessagePage(400, "Name refused",
                       "The name " + base +
                           " cannot be used in the files folder: it must be one plain file "
                           "name, without a leading dot, a slash or a quote.");
  }
  if (!db::ReplaceFile(target, upload->data)) {
    return MessagePage(500, "Not saved", "The file " + base + " could not be written.");
  }
  if (site.log) {
    site.log->Write(
        "vokhost", "files: saved " + base + " (" + std::to_string(upload->data.size()) + " bytes)");
  }
  return SeeFilesPage("saved=" + UrlEncode(base));
}

// Deletes the file the form names.
HttpResponse Delete(const AdminContext& site, const AdminRequest& request, const fs::path& folder) {
  const std::string* target = FindArgument(request.body_arguments, "name", 0);
  std::optional<fs::path> file = target ? FileInFolder(folder, *target) : std::nullopt;
  std::error_code ec;
  if (!file || !fs::remove(*file, ec)) {
    return MessagePage(404, "Not found", "There is no such file in the folder.");
  }
  if (site.log) site.log->Write("vokhost", "files: deleted " + *target);
  return SeeFilesPage("deleted=" + UrlEncode(*target));
}

// The folder's plain files, by name, each with its size, time and a
// delete button.
std::string FileTable(const fs::path& folder, const std::string& import_form) {
  std::vector<std::pair<std::string, uintmax_t>> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (!IsPlainFileName(entry) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    entries.emplace_back(entry, it->file_size(ec));
  }
  std::sort(entries.begin(), entries.end());
  if (entries.empty()) return "<p id=\"no-files\">The folder holds no files.</p>\n";
  std::string html =
      "<table class=\"vh\" id=\"files\">\n<tr><th>File</th><th>Size</th><th>Changed</th>"
      "<th></th><th></th></tr>\n";
  for (const auto& [entry, size] : entries) {
    html += "<tr><td><a href=\"" + HtmlEscape(std::string(kFilesPage) + UrlEncode(entry)) +
            "\" download>" + HtmlEscape(entry) + "</a></td><td title=\"" + std::to_string(size) +
            " bytes\">" + ReadableSize(size) + "</td><td>" + HtmlEscape(Modified(folder / entry)) +
            "</td><td>" + ImportButton(import_form, entry) +
            "</td><td><form method=\"post\" action=\"" + std::string(kFilesPage) +
            "\"><input type=\"hidden\" name=\"action\" value=\"delete\"><input type=\"hidden\" "
            "name=\"name\" value=\"" +
            HtmlEscape(entry) + "\"><input type=\"submit\" value=\"Delete\"></form></td></tr>\n";
  }
  return html + "</table>\n";
}

HttpResponse ListFiles(const AdminContext& site, const AdminRequest& request,
                       const fs::path& folder) {
  Arguments notes;
  ParseUrlEncoded(request.query, &notes);
  std::string content;
  if (const std::string* saved = FindArgument(notes, "saved", 0)) {
    content += "<p class=\"note\"><strong>Saved " + HtmlEscape(*saved) + ".</strong></p>\n";
  }
  if (const std::string* deleted = FindArgument(notes, "deleted", 0)) {
    content += "<p class=\"note\"><strong>Deleted " + HtmlEscape(*deleted) + ".</strong></p>\n";
  }
  content += "<p>The files folder of export and import, <code>" +
             HtmlEscape(folder.lexically_normal().string()) +
             "</code>: export writes here and import reads from here. <a href=\"/_vokhost/\">Back "
             "to the status page</a></p>\n";
  content += FileTable(folder, site.config.import_form);
  content +=
      "<h2>Upload</h2>\n<form method=\"post\" enctype=\"multipart/form-data\" action=\"" +
      std::string(kFilesPage) +
      "\">\n<input type=\"hidden\" name=\"action\" value=\"upload\">\n"
      "<input type=\"file\" name=\"file\" required>\n<input type=\"submit\" value=\"Upload\">\n"
      "</form>\n<p>At most " +
      ReadableSize(static_cast<uintmax_t>(site.config.limits.body_bytes)) +
      " (<code>limits.body_bytes</code>); a file of the same name is replaced.</p>\n";
  return HtmlPage(Charset::kUtf8, "Files", content);
}

}  // namespace

HttpResponse FilesPage(const AdminContext& site, const AdminRequest& request) {
  const fs::path folder = site.config.files_folder;
  if (request.path.size() < kFilesPage.size()) {
    HttpResponse moved;
    moved.status = 301;
    moved.headers.emplace_back("Location", std::string(kFilesPage));
    return moved;
  }
  std::string name = request.path.substr(kFilesPage.size());
  bool posting = request.http.method == "POST";
  if (!name.empty()) {
    if (posting) return MessagePage(405, "Method not allowed", "Use GET.");
    return Download(folder, name);
  }
  if (!posting) return ListFiles(site, request, folder);
  const std::string* action = FindArgument(request.body_arguments, "action", 0);
  if (action != nullptr && *action == "upload") return Upload(site, request, folder);
  if (action != nullptr && *action == "delete") return Delete(site, request, folder);
  return MessagePage(400, "Bad request", "The form names no action.");
}

}  // namespace vokhost
