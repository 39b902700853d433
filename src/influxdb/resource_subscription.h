// The resource type "influxdb_subscription": one subscription, through which
// the server copies every point written to a retention policy of a database
// to the destinations (udp://, http:// or https:// URLs), to all of them
// (mode ALL) or to one at a time in turn (mode ANY).
//
// The server cannot change a subscription (there is no ALTER SUBSCRIPTION),
// so every attribute forces replacement and there is no update hook. The
// identifier is database:retention_policy:name in the escaped form of
// import.h, which is also what the subscription is imported by. A
// subscription is gone when the server does not list it, which is also the
// case once its database or retention policy is dropped.
#ifndef ZV_INFLUXDB_RESOURCE_SUBSCRIPTION_H_
#define ZV_INFLUXDB_RESOURCE_SUBSCRIPTION_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "helper/schema/resource.h"
#include "helper/schema/resource_data.h"

namespace zv::influxdb {

struct Subscription {
  std::string name;
  std::string database;
  std::string retention_policy;
  std::string mode;  // ALL or ANY
  std::vector<std::string> destinations;

  // The subscription the accessor describes.
  static Subscription FromData(schema::ResourceData* d);
};

// Why `destination` cannot be a subscription's destination: not valid
// UTF-8, a control character in it, a scheme other than udp://, http:// or
// https://, or no URL with a host (as ParseUrl reads it). Empty when fine.
std::string DestinationProblem(std::string_view destination);

// Every value checked before a statement is built from it: the names must
// be non-empty, valid UTF-8 and free of control characters, the mode ALL or
// ANY, and the destinations a non-empty list that DestinationProblem
// accepts. The failure names the attribute.
Status CheckSubscription(const Subscription& subscription);

// CREATE SUBSCRIPTION "<name>" ON "<database>"."<policy>" DESTINATIONS
// <mode> '<destination>', ...: names through QuoteIdentifier, destinations
// through QuoteStringLiteral. Only for a subscription CheckSubscription
// accepts.
Result<std::string> CreateSubscriptionStatement(const Subscription& subscription);
// DROP SUBSCRIPTION "<name>" ON "<database>"."<policy>".
Result<std::string> DropSubscriptionStatement(const Subscription& subscription);

// The hooks. Create checks every value first and fails, recording nothing,
// when the server refuses the subscription.
Status CreateSubscription(schema::ResourceData* d, const schema::Meta& meta);
// Records mode and destinations as the server lists them; clears the
// identifier when the server does not list the subscription.
Status ReadSubscription(schema::ResourceData* d, const schema::Meta& meta);
// A subscription already gone counts as deleted.
Status DeleteSubscription(schema::ResourceData* d, const schema::Meta& meta);

std::shared_ptr<const schema::Resource> SubscriptionResource();

}  // namespace zv::influxdb

#endif  // ZV_INFLUXDB_RESOURCE_SUBSCRIPTION_H_
