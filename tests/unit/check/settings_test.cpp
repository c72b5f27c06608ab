// The table settings comparison: the normal forms that keep equal settings equal, one difference
// per setting that differs, and the records, WARNING lines and console line of a comparison
// whose calls succeed, fail or are not offered.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "check/table_settings.h"
#include "engine_fixture.h"
#include "report/json_writer.h"
#include "support/fake_clock.h"
#include "support/fake_dynamo.h"
#include "support/test_support.h"

namespace {

using namespace quorlet;
using logging::Level;

// What the three settings calls answer for one table.
struct Answers {
  TableSettingsDescription described;
  std::optional<TimeToLiveDescription> ttl = TimeToLiveDescription{};
  std::optional<ContinuousBackupsDescription> backups = ContinuousBackupsDescription{};
};

TableSettings settingsOf(const Answers& answers) {
  TableSettings settings = describedSettings(answers.described);
  if (answers.ttl) addTimeToLive(settings, *answers.ttl);
  if (answers.backups) addContinuousBackups(settings, *answers.backups);
  return settings;
}

std::string json(const Value& value) {
  std::string out;
  EXPECT_TRUE(appendJsonValue(out, value));
  return out;
}

// "setting: SOURCE -> TARGET" with both values as the report writes them.
std::vector<std::string> differences(const Answers& source, const Answers& target) {
  std::vector<std::string> out;
  for (const auto& d : compareSettings(settingsOf(source), settingsOf(target))) {
    out.push_back(d.setting + ": " + json(d.source) + " -> " + json(d.target));
  }
  return out;
}

GlobalSecondaryIndexDescription gsi(std::string name, std::string projection,
                                    std::vector<std::string> nonKey = {}) {
  return {std::move(name),
          {{"email", "HASH"}, {"day", "RANGE"}},
          std::move(projection),
          std::move(nonKey)};
}

constexpr std::string_view kByEmail =
    R"({"key_schema":{"partition_key":"email","sort_key":"day"},"non_key_attributes":[],)"
    R"("projection":"ALL"})";

TEST(CompareSettings, OneDifferencePerSettingThatDiffers) {
  struct Case {
    const char* what;
    std::function<void(Answers& source, Answers& target)> change;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"same settings", [](Answers&, Answers&) {}, {}},
      {"index on the source only",
       [](Answers& s, Answers&) { s.described.globalSecondaryIndexes = {gsi("by_email", "ALL")}; },
       {"gsi.by_email: " + std::string(kByEmail) + " -> null"}},
      {"index on the target only",
       [](Answers&, Answers& t) { t.described.globalSecondaryIndexes = {gsi("by_email", "ALL")}; },
       {"gsi.by_email: null -> " + std::string(kByEmail)}},
      {"another projection",
       [](Answers& s, Answers& t) {
         s.described.globalSecondaryIndexes = {gsi("g", "ALL")};
         t.described.globalSecondaryIndexes = {gsi("g", "KEYS_ONLY")};
       },
       {R"(gsi.g.projection: "ALL" -> "KEYS_ONLY")"}},
      {"other included attributes",
       [](Answers& s, Answers& t) {
         s.described.globalSecondaryIndexes = {gsi("g", "INCLUDE", {"a"})};
         t.described.globalSecondaryIndexes = {gsi("g", "INCLUDE", {"b", "a"})};
       },
       {R"(gsi.g.non_key_attributes: ["a"] -> ["a","b"])"}},
      {"included attributes instead of all",
       [](Answers& s, Answers& t) {
         s.described.globalSecondaryIndexes = {gsi("g", "ALL")};
         t.described.globalSecondaryIndexes = {gsi("g", "INCLUDE", {"a"})};
       },
       {R"(gsi.g.non_key_attributes: [] -> ["a"])", R"(gsi.g.projection: "ALL" -> "INCLUDE")"}},
      {"another index key",
       [](Answers& s, Answers& t) {
         s.described.globalSecondaryIndexes = {gsi("g", "ALL")};
         t.described.globalSecondaryIndexes = {gsi("g", "ALL")};
         t.described.globalSecondaryIndexes[0].keySchema = {{"email", "HASH"}};
       },
       {R"(gsi.g.key_schema: {"partition_key":"email","sort_key":"day"} -> )"
        R"({"partition_key":"email"})"}},
      {"time to live on the target only",
       [](Answers& s, Answers& t) {
         s.ttl = TimeToLiveDescription{"DISABLED", std::nullopt};
         t.ttl = TimeToLiveDescription{"ENABLED", "expires"};
       },
       {R"(ttl.attribute: null -> "expires")", R"(ttl.status: "DISABLED" -> "ENABLED")"}},
      {"another time to live attribute",
       [](Answers& s, Answers& t) {
         s.ttl = TimeToLiveDescription{"ENABLED", "exp"};
         t.ttl = TimeToLiveDescription{"ENABLED", "expires"};
       },
       {R"(ttl.attribute: "exp" -> "expires")"}},
      {"stream view type",
       [](Answers& s, Answers& t) {
         s.described.streamEnabled = t.described.streamEnabled = true;
         s.described.streamViewType = "NEW_IMAGE";
         t.described.streamViewType = "NEW_AND_OLD_IMAGES";
       },
       {R"(stream.view_type: "NEW_IMAGE" -> "NEW_AND_OLD_IMAGES")"}},
      {"stream on the source only",
       [](Answers& s, Answers&) {
         s.described.streamEnabled = true;
         s.described.streamViewType = "KEYS_ONLY";
       },
       {"stream.enabled: true -> false", R"(stream.view_type: "KEYS_ONLY" -> null)"}},
      {"point-in-time recovery",
       [](Answers& s, Answers&) { s.backups->pointInTimeRecoveryStatus = "ENABLED"; },
       {R"(pitr: "ENABLED" -> "DISABLED")"}},
      {"customer key",
       [](Answers&, Answers& t) {
         t.described.sseStatus = "ENABLED";
         t.described.sseType = "KMS";
       },
       {R"(sse.type: "DEFAULT" -> "KMS")"}},
      {"billing, class and deletion protection",
       [](Answers& s, Answers& t) {
         s.described.billingMode = "PAY_PER_REQUEST";
         t.described.tableClass = "STANDARD_INFREQUENT_ACCESS";
         t.described.deletionProtectionEnabled = true;
       },
       {R"(billing_mode: "PAY_PER_REQUEST" -> "PROVISIONED")", "deletion_protection: false -> true",
        R"(table_class: "STANDARD" -> "STANDARD_INFREQUENT_ACCESS")"}},
      {"a setting read on one side only is not compared",
       [](Answers& s, Answers& t) {
         s.ttl = TimeToLiveDescription{"ENABLED", "exp"};
         t.ttl.reset();
         s.backups.reset();
         t.backups->pointInTimeRecoveryStatus = "ENABLED";
       },
       {}},
  };
  for (const auto& c : cases) {
    Answers source;
    Answers target;
    c.change(source, target);
    EXPECT_EQ(differences(source, target), c.expected) << c.what;
  }
}

// What the service leaves out of an answer and what it says when asked are the same setting.
TEST(CompareSettings, DefaultsEqualTheirExplicitForms) {
  Answers implicit;
  implicit.ttl = TimeToLiveDescription{};
  implicit.backups = ContinuousBackupsDescription{};
  implicit.described.globalSecondaryIndexes = {gsi("g", "INCLUDE", {"b", "a"})};

  Answers explicitForms;
  TableSettingsDescription& d = explicitForms.described;
  d.globalSecondaryIndexes = {gsi("g", "INCLUDE", {"a", "b"})};
  d.billingMode = "PROVISIONED";
  d.tableClass = "STANDARD";
  d.deletionProtectionEnabled = false;
  d.streamEnabled = false;
  d.streamViewType = "NEW_IMAGE";  // left over from a stream that was turned off
  d.sseStatus = "DISABLED";        // back on the AWS-owned key
  d.sseType = "KMS";
  explicitForms.ttl = TimeToLiveDescription{"DISABLED", std::nullopt};
  explicitForms.backups = ContinuousBackupsDescription{"ENABLED", "DISABLED"};

  EXPECT_EQ(differences(implicit, explicitForms), std::vector<std::string>{});
  EXPECT_EQ(differences(explicitForms, implicit), std::vector<std::string>{});
}

TEST(CompareSettings, UnreadIndexesAreNotCompared) {
  Answers source;
  source.described.globalSecondaryIndexes = {gsi("g", "ALL")};
  TableSettings unread;
  unread.describedRead = false;
  EXPECT_TRUE(compareSettings(settingsOf(source), unread).empty());
  EXPECT_TRUE(compareSettings(unread, settingsOf(source)).empty());
}

// A client whose settings calls answer as scripted: by default with empty descriptions.
class SettingsClient : public test::FakeDynamo {
 public:
  Result<std::optional<TimeToLiveDescription>> ttl = TimeToLiveDescription{};
  Result<std::optional<ContinuousBackupsDescription>> backups = ContinuousBackupsDescription{};

  Result<std::optional<TimeToLiveDescription>> describeTimeToLive(const std::string&) override {
    return ttl;
  }
  Result<std::optional<ContinuousBackupsDescription>> describeContinuousBackups(
      const std::string&) override {
    return backups;
  }
};

class CheckTableSettingsTest : public ::testing::Test {
 protected:
  // Runs the comparison into a fresh report; returns its records with their time stamps masked.
  std::vector<std::string> run(DynamoClient& sourceClient, DynamoClient& targetClient) {
    ReportMeta meta;
    auto report = ReportWriter::open(dir_ / "out", "report.json", meta);
    EXPECT_TRUE(report);
    log_ = test::captureLog();  // from here on: the comparison's lines only
    ConsoleLines console("L");
    findings_ = checkTableSettings({sourceClient, sourceTable_, source_},
                                   {targetClient, targetTable_, target_}, **report, console);
    (*report)->close();
    const std::string text = test::readFile(dir_ / "out/report.json");
    std::vector<std::string> records;
    const std::regex record(R"(\n(\{"ts":"[^"]+",(.*)\}),?(?=\n))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record);
         it != std::sregex_iterator(); ++it) {
      records.push_back("{" + (*it)[2].str() + "}");
    }
    return records;
  }

  test::TempDir dir_;
  std::shared_ptr<test::CaptureWriter> log_;
  std::string sourceTable_ = "orders";
  std::string targetTable_ = "orders_copy";
  TableDescription source_;
  TableDescription target_;
  int64_t findings_ = -1;
};

TEST_F(CheckTableSettingsTest, CallsNoEndpointOffersAreSkippedWithOneWarningEach) {
  test::FakeDynamo sourceClient;  // offers neither call
  test::FakeDynamo targetClient;
  EXPECT_EQ(run(sourceClient, targetClient), std::vector<std::string>{});
  EXPECT_EQ(findings_, 0);
  EXPECT_EQ(log_->messages(Level::Warning),
            (std::vector<std::string>{
                "Table settings: ttl not compared: DescribeTimeToLive is not supported by either "
                "endpoint",
                "Table settings: pitr not compared: DescribeContinuousBackups is not supported "
                "by either endpoint",
            }));
  EXPECT_EQ(log_->messages(Level::Info), std::vector<std::string>{"Table settings match"});
}

TEST_F(CheckTableSettingsTest, AFailedCallIsAWarningAndARecordAndTheRestIsCompared) {
  SettingsClient sourceClient;
  SettingsClient targetClient;
  sourceClient.ttl = TimeToLiveDescription{"ENABLED", "exp"};
  targetClient.ttl = tl::unexpected(
      Error{"AccessDeniedException: not allowed\n\tstatus code: 400, request id: r1"});
  sourceClient.backups = std::optional<ContinuousBackupsDescription>{};  // not offered
  targetClient.backups = ContinuousBackupsDescription{"ENABLED", "ENABLED"};
  source_.settings.deletionProtectionEnabled = true;

  EXPECT_EQ(run(sourceClient, targetClient),
            (std::vector<std::string>{
                R"({"type":"table_settings_diff","table":"orders","peer":"orders_copy",)"
                R"("setting":"ttl","error":"DescribeTimeToLive failed for target )"
                R"(table[orders_copy]: AccessDeniedException: not allowed\n\tstatus code: 400, )"
                R"(request id: r1"})",
                R"({"type":"table_settings_diff","table":"orders","peer":"orders_copy",)"
                R"("setting":"deletion_protection","source":true,"target":false})",
            }));
  EXPECT_EQ(findings_, 2);
  EXPECT_EQ(log_->messages(Level::Warning),
            (std::vector<std::string>{
                "Table settings: ttl not compared: DescribeTimeToLive failed for target "
                "table[orders_copy]: AccessDeniedException: not allowed \tstatus code: 400, "
                "request id: r1",
                "Table settings: pitr not compared: DescribeContinuousBackups is not supported "
                "by the source endpoint",
            }));
  EXPECT_EQ(log_->messages(Level::Info), std::vector<std::string>{"Table settings: 2 differences"});
}

TEST_F(CheckTableSettingsTest, AnUnreadableDescriptionSkipsTheSettingsItCarries) {
  SettingsClient sourceClient;
  SettingsClient targetClient;
  source_.settings.problem = "Table.StreamSpecification: expected an object";
  target_.settings.globalSecondaryIndexes = {gsi("g", "ALL")};
  target_.settings.billingMode = "PAY_PER_REQUEST";
  targetClient.ttl = TimeToLiveDescription{"ENABLED", "exp"};

  EXPECT_EQ(run(sourceClient, targetClient),
            (std::vector<std::string>{
                R"({"type":"table_settings_diff","table":"orders","peer":"orders_copy",)"
                R"("setting":"table","error":"DescribeTable failed for source table[orders]: )"
                R"(Table.StreamSpecification: expected an object"})",
                R"({"type":"table_settings_diff","table":"orders","peer":"orders_copy",)"
                R"("setting":"ttl.attribute","source":null,"target":"exp"})",
                R"({"type":"table_settings_diff","table":"orders","peer":"orders_copy",)"
                R"("setting":"ttl.status","source":"DISABLED","target":"ENABLED"})",
            }));
  EXPECT_EQ(findings_, 3);
  EXPECT_EQ(log_->messages(Level::Warning),
            std::vector<std::string>{
                "Table settings: table not compared: DescribeTable failed for source "
                "table[orders]: Table.StreamSpecification: expected an object"});
  EXPECT_EQ(log_->messages(Level::Info), std::vector<std::string>{"Table settings: 3 differences"});
}

// The checker keeps the count of settings findings (what makes a run's verdict) whether the key
// schemas agree or not, and leaves it at 0 when the settings are not compared.
TEST(CheckerSettings, FindingsAreCountedOnBothPathsOfTheSchemaCheck) {
  struct Case {
    const char* what;
    bool checkTableSettings;
    std::string targetKey;
    int64_t findings;
  };
  const std::vector<Case> cases = {
      {"schemas agree", true, "id", 2},
      {"schemas differ", true, "key", 2},
      {"not asked for", false, "id", 0},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Settings options = test::engineSettings(dir / "out");
    options.checkTableSettings = c.checkTableSettings;
    SettingsClient source;
    SettingsClient target;
    source.tables["src"] = {{{"id", "HASH"}}, {}, 1, {{{"id", test::S("k1")}}}};
    target.tables["dst"] = {{{c.targetKey, "HASH"}}, {}, 1, {{{c.targetKey, test::S("k1")}}}};
    source.ttl = TimeToLiveDescription{"ENABLED", "exp"};  // ttl.status and ttl.attribute differ
    test::FakeClock clock;
    auto log = test::captureLog();
    auto report = test::openReport(options);
    ASSERT_TRUE(report);
    auto verdict = test::engineVerdict(options, source, target, *report, clock);
    ASSERT_TRUE(verdict.has_value()) << c.what;
    report->close();
    EXPECT_EQ(verdict->settingsFindings, c.findings) << c.what;
    test::ReportRecords records(options.diffOutputFile + "/" + options.diffOutputJson);
    EXPECT_EQ(static_cast<int64_t>(records.ofType("table_settings_diff").size()), c.findings)
        << c.what;
  }
}

}  // namespace
