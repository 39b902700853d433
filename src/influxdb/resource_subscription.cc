/*
 * Creates, reads and drops an InfluxDB subscription. Each hook rebuilds a Subscription from the
 * resource data, and the create and drop builders check the values they use before quoting them
 * into a statement. Create sets the identifier once the server has accepted the statement, then
 * ends in the read, which copies mode and destinations back from the server. The read finds its
 * row by the database, policy and name attributes rather than by the identifier, so an import has
 * to fill those three in first. An identifier cleared by the read means the subscription is gone,
 * and delete relies on that to interpret a failed drop.
 */
#include "influxdb/resource_subscription.h"

#include "base/quote.h"
#include "base/utf8.h"
#include "influxdb/hook_support.h"
#include "influxdb/import.h"
#include "influxdb/influxql.h"
#include "influxdb/statements.h"
#include "influxdb/url.h"

namespace zv::influxdb {


namespace {

// This order is shared: CreateSubscription joins the identifier in it and the importer reads
// parts[0] to parts[2] by it. Changing it in one place would mix up the names.
const std::vector<std::string>& IdParts() {
  static const std::vector<std::string> kParts = {"database", "retention_policy", "name"};
  return kParts;
}

// Why `text` cannot go into a statement: invalid UTF-8 or a control
// character (C0, DEL or C1). Empty when fine.
std::string TextProblem(std::string_view text) {
  // The loop has no step of its own because DecodeUtf8 advances `at`.
  for (size_t at = 0; at < text.size();) {
    int c = DecodeUtf8(text, &at);
    if (c < 0) return "is not valid UTF-8";
    // The test is on decoded characters, not bytes. "À" is the bytes C3 80, and 80 alone would
    // look like a C1 control, but the decoded value 0xC0 passes.
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return "holds a control character";
  }
  return "";
}

// The match is exact, so "all" is refused. CreateSubscriptionStatement inserts the mode unquoted,
// so this check is what limits it to the two keywords.
bool IsMode(std::string_view mode) { return mode == "ALL" || mode == "ANY"; }

schema::WarningsAndErrors ValidateMode(const FlatValue& value, const std::string& key) {
  schema::WarningsAndErrors out;
  if (!IsMode(AsText(value))) {
    out.errors.push_back(Status::Error(QuoteText(key) + " must be ALL or ANY"));
  }
  return out;
}

schema::WarningsAndErrors ValidateDestination(const FlatValue& value, const std::string& key) {
  schema::WarningsAndErrors out;
  if (std::string problem = DestinationProblem(AsText(value)); !problem.empty()) {
    out.errors.push_back(Status::Error(QuoteText(key) + ": " + problem));
  }
  return out;
}

}  // namespace

// Refuses nothing: the presence flags from GetOk are dropped and the statement builders judge the
// values later. The read only compares the names, so it runs without those checks.
Subscription Subscription::FromData(schema::ResourceData* d) {
  Subscription s;
  s.name = AsText(d->GetOk("name").first);
  s.database = AsText(d->GetOk("database").first);
  s.retention_policy = AsText(d->GetOk("retention_policy").first);
  s.mode = AsText(d->GetOk("mode").first);
  for (const FlatValue& destination : Elements(d->GetOk("destinations").first)) {
    s.destinations.push_back(AsText(destination));
  }
  return s;
}

// Returns an empty string when the destination is acceptable, otherwise a message that already
// quotes it. Validation and CheckSubscription both use it, so a plan and a create apply the same
// rules.
std::string DestinationProblem(std::string_view destination) {
  const std::string quoted = QuoteText(destination);
  if (std::string problem = TextProblem(destination); !problem.empty()) {
    return "destination " + quoted + " " + problem;
  }
  if (destination.rfind("udp://", 0) != 0 && destination.rfind("http://", 0) != 0 &&
      destination.rfind("https://", 0) != 0) {
    return "destination " + quoted + " must start with udp://, http:// or https://";
  }
  Result<Url> url = ParseUrl(destination);
  const bool has_host = url.ok() && url->has_authority && !url->host.empty();
  if (!has_host) return "destination " + quoted + " is not a URL with a host";
  return "";
}

// Stops at the first refusal. The words "nothing was sent" hold only while callers run this before
// sending, as the create builder does.
Status CheckSubscription(const Subscription& s) {
  const std::pair<const char*, const std::string*> names[] = {
      {"name", &s.name}, {"database", &s.database}, {"retention_policy", &s.retention_policy}};
  for (const auto& [key, value] : names) {
    if (Status refused = CheckName(key, *value); !refused.ok()) {
      return Status::Error(refused.message() + "; nothing was sent");
    }
  }
  if (!IsMode(s.mode)) {
    return Status::Error("mode " + QuoteText(s.mode) + " is not ALL or ANY; nothing was sent");
  }
  // Without this, the loop below would accept an empty list and the statement would end right
  // after the mode.
  if (s.destinations.empty()) return Status::Error("destinations is empty; nothing was sent");
  for (const std::string& destination : s.destinations) {
    if (std::string problem = DestinationProblem(destination); !problem.empty()) {
      return Status::Error(problem + "; nothing was sent");
    }
  }
  return Status::Ok();
}

namespace {

std::string Target(const Subscription& s) {
  return QuoteIdentifier(s.name) + " ON " + QuoteIdentifier(s.database) + "." +
         QuoteIdentifier(s.retention_policy);
}

}  // namespace

Result<std::string> CreateSubscriptionStatement(const Subscription& s) {
  ZV_RETURN_IF_ERROR(CheckSubscription(s));
  std::string out = "CREATE SUBSCRIPTION " + Target(s) + " DESTINATIONS " + s.mode + " ";
  for (size_t i = 0; i < s.destinations.size(); ++i) {
    out += (i > 0 ? ", " : "") + QuoteStringLiteral(s.destinations[i]);
  }
  return out;
}

// Checks only the three names, since the statement holds nothing else. A recorded mode or
// destination that would now be refused therefore does not block a delete.
Result<std::string> DropSubscriptionStatement(const Subscription& s) {
  for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"name", &s.name},
                                   {"database", &s.database},
                                   {"retention_policy", &s.retention_policy}}) {
    ZV_RETURN_IF_ERROR(CheckName(key, *value));
  }
  return "DROP SUBSCRIPTION " + Target(s);
}

Status CreateSubscription(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  Subscription s = Subscription::FromData(d);
  ZV_RETURN_IF_ERROR(ExecChangeBuilt(client, CreateSubscriptionStatement(s)));
  // Set only after the statement succeeded, so a refused create leaves no identifier. If the read
  // below fails, the identifier stays set along with the error.
  d->SetId(JoinImportId({s.database, s.retention_policy, s.name}));
  return ReadSubscription(d, meta);
}

Status ReadSubscription(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  const Subscription s = Subscription::FromData(d);
  static constexpr std::string_view kStatement = "SHOW SUBSCRIPTIONS";
  ZV_ASSIGN_OR_RETURN(StatementResult result, QueryFirstResult(client, kStatement));
  // A refused listing says nothing about whether the subscription exists.
  ZV_RETURN_IF_ERROR(StatementError(result));
  // One series per database; rows of retention_policy, name, mode,
  // destinations.
  for (const SeriesRow& series : result.series) {
    if (series.name != s.database) continue;
    for (size_t i = 0; i < series.values.size(); ++i) {
      const std::vector<FlatValue>& row = series.values[i];
      ZV_ASSIGN_OR_RETURN(std::string policy, TextCell(row, i, 0, kStatement));
      ZV_ASSIGN_OR_RETURN(std::string name, TextCell(row, i, 1, kStatement));
      // Compared before the other cells are read, so a malformed mode or destination list in
      // another subscription's row cannot fail this read.
      if (policy != s.retention_policy || name != s.name) continue;
      ZV_ASSIGN_OR_RETURN(std::string mode, TextCell(row, i, 2, kStatement));
      ZV_ASSIGN_OR_RETURN(std::vector<std::string> destinations,
                          TextListCell(row, i, 3, kStatement));
      FlatValue::List list;
      for (std::string& destination : destinations) {
        list.push_back(FlatValue::String(std::move(destination)));
      }
      ZV_RETURN_IF_ERROR(d->Set("mode", FlatValue::String(mode)));
      return d->Set("destinations", FlatValue::MakeList(std::move(list)));
    }
  }
  // Reached when no row matches, an empty listing included. Absence is a success with an empty
  // identifier; failures have already returned above.
  d->SetId("");
  return Status::Ok();
}

Status DeleteSubscription(schema::ResourceData* d, const schema::Meta& meta) {
  ZV_ASSIGN_OR_RETURN(HookClient client, ClientForCall(meta, *d));
  Result<std::string> statement = DropSubscriptionStatement(Subscription::FromData(d));
  // A refused builder returns at once, without the fallback below, because no drop was attempted.
  if (!statement.ok()) return statement.status();
  Status dropped = ExecChange(client, *statement);
  // The drop's own error is returned even if the read fails too. Only a successful read that
  // cleared the identifier turns the failure into success.
  if (!dropped.ok()) {
    // The server refuses to drop what is not there (its database or policy
    // may be gone with it); gone is what was asked for. Anything else that
    // went wrong leaves the subscription listed.
    if (Status read = ReadSubscription(d, meta); !read.ok() || !d->Id().empty()) return dropped;
  }
  d->SetId("");
  return Status::Ok();
}

namespace {

// Imported as database:retention_policy:name.
schema::ResourceImporter SubscriptionImporter() {
  return ReadingImporter(
      [](schema::ResourceData* d) {
        ZV_ASSIGN_OR_RETURN(std::vector<std::string> parts, SplitImportId(d->Id(), IdParts()));
        // Rebuilt with the function that create uses, so imported and created resources carry
        // identifiers of the same form.
        d->SetId(JoinImportId(parts));
        ZV_RETURN_IF_ERROR(d->Set("database", FlatValue::String(parts[0])));
        ZV_RETURN_IF_ERROR(d->Set("retention_policy", FlatValue::String(parts[1])));
        return d->Set("name", FlatValue::String(parts[2]));
      },
      ReadSubscription,
      [](schema::ResourceData* d) {
        Subscription s = Subscription::FromData(d);
        return "subscription " + QuoteText(s.name) + " on database " + QuoteText(s.database) +
               ", retention policy " + QuoteText(s.retention_policy);
      });
}

}  // namespace

// There is no update hook, which works because every attribute is ForceNew: a change replaces the
// subscription. An attribute added without ForceNew would need one.
std::shared_ptr<const schema::Resource> SubscriptionResource() {
  using schema::MakeSchema;
  auto name = [] {
    return MakeSchema({.Type = schema::ValueType::kString,
                       .Required = true,
                       .ForceNew = true,
                       .ValidateFunc = ValidateName()});
  };
  return std::make_shared<const schema::Resource>(schema::Resource{
      .Schema = {
          {"name", name()},
          {"database", name()},
          {"retention_policy", name()},
          {"mode", MakeSchema({.Type = schema::ValueType::kString,
                               .Optional = true,
                               .Default = FlatValue::String("ALL"),
                               .ForceNew = true,
                               .ValidateFunc = ValidateMode})},
          {"destinations",
           MakeSchema({.Type = schema::ValueType::kList,
                       .Required = true,
                       .ForceNew = true,
                       .Elem = MakeSchema({.Type = schema::ValueType::kString,
                                           .ValidateFunc = ValidateDestination}),
                       .MinItems = 1})},
      },
      .Create = CreateSubscription,
      .Read = ReadSubscription,
      .Delete = DeleteSubscription,
      .Importer = SubscriptionImporter(),
  });
}

}  // namespace zv::influxdb
