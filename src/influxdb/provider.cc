/*
 * Turns the provider's settings into a connected InfluxDB client and tells the host which settings
 * and resources exist. Provider() builds the record, whose configure hook runs Configure with the
 * options given at that time. Configure reads, parses and checks the settings first and only then
 * builds the client and pings the server, so a bad setting is reported without any network
 * traffic. The timeout's validator and Configure share one parser, so both accept the same texts.
 * The client leaves Configure as a shared pointer inside the meta value.
 */
#include "influxdb/provider.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/quote.h"
#include "helper/schema/duration.h"

#include "influxdb/continuous_query.h"
#include "influxdb/hook_support.h"
#include "influxdb/influx_client.h"
#include "influxdb/resource_database.h"
#include "influxdb/resource_subscription.h"
#include "influxdb/resource_user.h"
#include "influxdb/tls_material.h"
#include "influxdb/url.h"

namespace zv::influxdb {

std::string HashSumText(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest with SHA-256 fails only when the library cannot allocate;
  // the digest then stays empty, which no configured secret hashes to.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    length = 0;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high four bits come first and a leading zero is kept, so byte 0x0a becomes "0a" and the
    // text has exactly two digits for each digest byte.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

std::string HashSum(const FlatValue& value) {
  return HashSumText(value.IsString() ? value.AsString() : DebugString(value));
}

// Zero and negative durations are refused with the same message as text that does not parse, so a
// caller that gets a value can rely on it being positive.
Result<std::chrono::milliseconds> ParseRequestTimeout(std::string_view text) {
  Result<schema::Duration> parsed = schema::ParseDuration(text);
  if (!parsed.ok() || *parsed <= schema::Duration::zero()) {
    return Status::Error("invalid timeout " + QuoteText(text) +
                         ": want a positive duration such as 30s, 5m or 1h30m");
  }
  // The cast drops fractions of a millisecond, so 500 microseconds would become 0 and no longer be
  // positive. The lower bound lifts such a duration to 1 ms, while 1500 microseconds simply
  // becomes 1 ms.
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(*parsed));
}

// Takes an integer value or its text form. A value of another kind is treated as empty text and
// fails as such.
Result<int> ParseRetries(const FlatValue& value) {
  int64_t retries = 0;
  if (value.IsInt()) {
    retries = value.AsInt();
  } else {
    const std::string text = value.IsString() ? value.AsString() : "";
    int parsed = 0;
    // from_chars stops at the first character it cannot use, so "3x" yields 3 with `end` short of
    // the text's end; comparing `end` refuses it. A number too large for int sets `error`. "-1"
    // parses here and is refused by the range check below.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    retries = parsed;
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return Status::Error("invalid retries " + QuoteText(text) +
                           ": want a whole number from 0 to " + std::to_string(kMaxRetries));
    }
  }
  // Both forms meet here, and the check runs on the 64-bit value before it is narrowed. With a
  // 32-bit int, 4294967299 would otherwise narrow to 3 and pass.
  if (retries < 0 || retries > kMaxRetries) {
    return Status::Error("invalid retries " + std::to_string(retries) +
                         ": want a whole number from 0 to " + std::to_string(kMaxRetries));
  }
  return static_cast<int>(retries);
}

// Returns at the first setting that fails, so a configuration with several mistakes reports them
// one at a time. The ping comes last because it needs the finished client.
Result<schema::Meta> Configure(schema::ResourceData* d, const ProviderOptions& provider_options) {
  Result<Url> url = ParseUrl(AsText(d->GetOk("url").first));
  if (!url.ok()) return Status::Error("invalid InfluxDB URL: " + url.status().message());

  InfluxClientOptions options;
  options.base_url = *url;
  options.username = AsText(d->GetOk("username").first);
  options.password = AsText(d->GetOk("password").first);
  options.skip_verify = AsBoolean(d->GetOk("skip_ssl_verify").first);
  ZV_ASSIGN_OR_RETURN(options.timeout, ParseRequestTimeout(AsText(d->GetOk("timeout").first)));
  ZV_ASSIGN_OR_RETURN(options.retries, ParseRetries(d->Get("retries")));
  // The pause is not a setting of the schema; it comes from the program that serves the provider.
  options.retry_pause = provider_options.retry_pause;
  // A setting that did not read as its type (INFLUXDB_RETRIES=many) fails
  // here, before any request.
  ZV_RETURN_IF_ERROR(d->ReadError());
  options.tls.ca_certificates = AsText(d->GetOk("ca_certificate").first);
  options.tls.client_certificate = AsText(d->GetOk("client_certificate").first);
  options.tls.client_key = AsText(d->GetOk("client_key").first);
  if (Status tls = CheckTlsMaterial(options.tls); !tls.ok()) {
    return Status::Error("invalid TLS settings: " + tls.message());
  }
  // `options` is moved from here, so every field has to be filled in before this line.
  auto client = std::make_shared<InfluxClient>(std::move(options));

  // When the ping fails, the local shared pointer is the last owner shown here and no meta value
  // is returned, so resource hooks get no client from this call.
  if (Result<PingResult> ping = client->SendPing(d->CallCancellation()); !ping.ok()) {
    return Status::Error("error pinging server: " + ping.status().message());
  }
  return schema::Meta(std::move(client));
}

namespace {

// Adapts ParseRequestTimeout to the schema's validator form, putting the quoted key before the
// parser's message. The kind is tested first, so AsString is reached only for a string.
schema::WarningsAndErrors ValidateTimeout(const FlatValue& value,
                                          const std::string& key) {
  schema::WarningsAndErrors out;
  if (!value.IsString()) {
    out.errors.push_back(Status::Error(QuoteText(key) + ": must be a string"));
  } else if (Result<std::chrono::milliseconds> parsed = ParseRequestTimeout(value.AsString());
             !parsed.ok()) {
    out.errors.push_back(Status::Error(QuoteText(key) + ": " + parsed.status().message()));
  }
  return out;
}

// The shape shared by the three PEM settings, with empty text as the fallback when the variable
// gives nothing. There is no validator here: Configure checks the three texts together through
// CheckTlsMaterial.
std::shared_ptr<const schema::Schema> PemSetting(const char* variable, bool sensitive) {
  return schema::MakeSchema({.Type = schema::ValueType::kString,
                             .Optional = true,
                             .DefaultFunc = schema::EnvDefaultFunc(
                                 variable, FlatValue::String("")),
                             .Sensitive = sensitive});
}

// Every setting is optional and has a fallback, so an empty provider block is complete. The keys
// must match the names Configure reads. "retries" has no validator, so a number outside its range
// is found only when Configure runs.
schema::SchemaMap ProviderSchema() {
  using schema::MakeSchema;
  return {
      {"url", MakeSchema({.Type = schema::ValueType::kString,
                          .Optional = true,
                          .DefaultFunc = schema::EnvDefaultFunc(
                              "INFLUXDB_URL", FlatValue::String(std::string(kDefaultUrl)))})},
      {"username",
       MakeSchema({.Type = schema::ValueType::kString,
                   .Optional = true,
                   .DefaultFunc = schema::EnvDefaultFunc("INFLUXDB_USERNAME",
                                                         FlatValue::String(""))})},
      {"password",
       MakeSchema({.Type = schema::ValueType::kString,
                   .Optional = true,
                   .DefaultFunc = schema::EnvDefaultFunc("INFLUXDB_PASSWORD",
                                                         FlatValue::String("")),
                   .StateFunc = HashSum,
                   .Sensitive = true})},
      // The fallback is text; preparing the configuration turns it into a
      // boolean like the variable's own value.
      {"skip_ssl_verify",
       MakeSchema({.Type = schema::ValueType::kBool,
                   .Optional = true,
                   .DefaultFunc = schema::EnvDefaultFunc("INFLUXDB_SKIP_SSL_VERIFY",
                                                         FlatValue::String("0"))})},
      {"timeout",
       MakeSchema({.Type = schema::ValueType::kString,
                   .Optional = true,
                   .DefaultFunc = schema::EnvDefaultFunc(
                       "INFLUXDB_TIMEOUT", FlatValue::String(std::string(kDefaultTimeout))),
                   .ValidateFunc = ValidateTimeout})},
      {"retries",
       MakeSchema({.Type = schema::ValueType::kInt,
                   .Optional = true,
                   .DefaultFunc = schema::EnvDefaultFunc(
                       "INFLUXDB_RETRIES", FlatValue::String(std::to_string(kDefaultRetries)))})},
      // PEM texts, not file names: the plugin may run where the host's
      // files are not.
      {"ca_certificate", PemSetting("INFLUXDB_CA_CERTIFICATE", false)},
      {"client_certificate", PemSetting("INFLUXDB_CLIENT_CERTIFICATE", false)},
      {"client_key", PemSetting("INFLUXDB_CLIENT_KEY", true)},
  };
}

}  // namespace

std::shared_ptr<schema::Provider> Provider(ProviderOptions options) {
  auto provider = std::make_shared<schema::Provider>();
  provider->Schema = ProviderSchema();
  provider->ResourcesMap = {
      {"influxdb_database", DatabaseResource()},
      {"influxdb_user", UserResource()},
      {"influxdb_continuous_query", ContinuousQueryResource()},
      {"influxdb_subscription", SubscriptionResource()},
  };
  // `options` is captured by value because the hook runs after this function has returned; a
  // reference to the parameter would dangle by then.
  provider->ConfigureFunc = [options](schema::ResourceData* d) { return Configure(d, options); };
  return provider;
}

}  // namespace zv::influxdb
