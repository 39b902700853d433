/*
 * Converts between an import identifier and its parts, and builds an importer around a resource's
 * own read. Splitting removes the backslashes that joining adds, so non-empty parts survive the
 * round trip. The importer takes the identifier's emptiness after the read as the sign that the
 * object does not exist.
 */
#include "influxdb/import.h"

#include "base/quote.h"

namespace zv::influxdb {

namespace {

std::string Form(const std::vector<std::string>& part_names) {
  std::string out;
  for (const std::string& name : part_names) out += (out.empty() ? "" : ":") + name;
  return out;
}

}  // namespace

Result<std::vector<std::string>> SplitImportId(std::string_view id,
                                               const std::vector<std::string>& part_names) {
  auto refuse = [&](const std::string& why) {
    return Status::Error("import identifier " + QuoteText(id) + " " + why + ": it must be " +
                         Form(part_names) +
                         ", with a colon or backslash inside a part written as \\: or \\\\");
  };
  // Starts with one empty part so that back() is valid; "a:" thus gives "a" and "", refused below
  // as empty.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (c == ':') {
      parts.emplace_back();
    } else if (c != '\\') {
      parts.back().push_back(c);
    } else if (i + 1 < id.size() && (id[i + 1] == ':' || id[i + 1] == '\\')) {
      // Steps over the escaped character, so its colon starts no new part.
      parts.back().push_back(id[++i]);
    } else {
      return refuse("has a backslash before neither a colon nor a backslash");
    }
  }
  // Checked first because the loop below indexes part_names by position in parts.
  if (parts.size() != part_names.size()) {
    return refuse("has " + std::to_string(parts.size()) + " parts");
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) return refuse("has an empty " + part_names[i]);
  }
  return parts;
}

std::string JoinImportId(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(':');
    for (char c : parts[i]) {
      // Without escaping backslashes, the parts "a\" and "b" would join to "a\:b", which splits as
      // the single part "a:b".
      if (c == ':' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

schema::ResourceImporter ReadingImporter(ImportPrepareFunc prepare, schema::ReadFunc read,
                                         ImportDescribeFunc what) {
  return schema::ResourceImporter{
      .State = [prepare = std::move(prepare), read = std::move(read), what = std::move(what)](
                   std::shared_ptr<schema::ResourceData> d, const schema::Meta& meta)
          -> Result<std::vector<std::shared_ptr<schema::ResourceData>>> {
        // Must precede the read, which needs the locating attributes.
        ZV_RETURN_IF_ERROR(prepare(d.get()));
        ZV_RETURN_IF_ERROR(read(d.get(), meta));
        // The read clears the identifier when the server has no such object.
        if (d->Id().empty()) {
          return Status::Error("cannot import: " + what(d.get()) + " does not exist");
        }
        return std::vector<std::shared_ptr<schema::ResourceData>>{std::move(d)};
      }};
}

}  // namespace zv::influxdb
