// Adopting objects that already exist on the server.
//
// An import identifier names one object by the parts that locate it, joined
// by ":" (a continuous query as database:name, a subscription as
// database:retention_policy:name). A colon or backslash inside a part is
// written with a backslash before it, so "a\:b:c" is the parts "a:b" and
// "c". The importers built here read the object from the server; importing
// one that does not exist fails with a message that names it.
#ifndef ZV_INFLUXDB_IMPORT_H_
#define ZV_INFLUXDB_IMPORT_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"

namespace zv::influxdb {

// The parts of `id`, which must be exactly as many as `part_names` (used in
// the message: {"database", "name"} reads "database:name"). Fails on another
// number of parts, an empty part, a trailing backslash, or a backslash
// before anything but a colon or a backslash.
Result<std::vector<std::string>> SplitImportId(std::string_view id,
                                               const std::vector<std::string>& part_names);

// The inverse of SplitImportId.
std::string JoinImportId(const std::vector<std::string>& parts);

// Fills the attributes that locate the object from the import identifier
// (the accessor's ID as the host sent it); fails when the identifier is
// malformed.
using ImportPrepareFunc = std::function<Status(schema::ResourceData* d)>;

// Describes the object from the attributes `prepare` filled, for example
// `database "metrics"`.
using ImportDescribeFunc = std::function<std::string(schema::ResourceData* d)>;

// An importer that runs `prepare`, then `read`, and fails when the read
// finds nothing, with "cannot import: <what> does not exist".
schema::ResourceImporter ReadingImporter(ImportPrepareFunc prepare, schema::ReadFunc read,
                                         ImportDescribeFunc what);

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_IMPORT_H_
