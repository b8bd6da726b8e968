// `tolvane get-intraday-data` end to end: the request window, the id filter and upload-time
// order, the caption bytes, and what one transaction keeps or loses.
#include <gtest/gtest.h>

#include <set>

#include "cse/model/report.hpp"
#include "e2e/harness.hpp"
#include "kit/markdown_v2.hpp"

namespace tolvane::e2e {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One sendDocument call reduced to chat, document and caption; the defaulted equality lets a whole
// run's sends be compared in one EXPECT_EQ.
struct Announced {
  std::string chat;
  std::string document;
  std::string caption;
  bool operator==(const Announced&) const = default;
};

// gtest picks up this overload to print Announced values in failure messages instead of their raw
// bytes.
void PrintTo(const Announced& a, std::ostream* out) {
  *out << "{" << a.chat << ", " << a.document << ", " << a.caption << "}";
}

// `path` is spliced in without quotes, so callers pass either a quoted JSON string or a bare
// `null` (as report 6 does); the other text fields are quoted but never escaped, so they must not
// hold quotes or backslashes.
std::string report_json(std::uint32_t id, std::string_view symbol, std::string_view name,
                        std::string_view path, std::string_view text, std::string_view uploaded) {
  return R"({"id": )" + std::to_string(id) + R"(, "symbol": ")" + std::string(symbol) +
         R"(", "name": ")" + std::string(name) + R"(", "path": )" + std::string(path) +
         R"(, "fileText": ")" + std::string(text) + R"(", "uploadedDate": ")" +
         std::string(uploaded) + R"("})";
}

std::string reports_reply(const std::vector<std::string>& reports) {
  std::string body = R"({"reqFinancialAnnouncemnets": [)";
  // The separator goes only between elements, so an empty list gives an empty array and one report
  // gives no comma.
  for (std::size_t i = 0; i < reports.size(); ++i) body += (i ? ", " : "") + reports[i];
  return body + "]}";
}

// A report the test does not look at closely.
std::string plain_report(std::uint32_t id, std::string_view uploaded) {
  // The symbol becomes "R<id>" and the path "r/<id>.pdf", which is why the tests expect the
  // document files() + "r/53.pdf" for id 53.
  return report_json(id, "R" + std::to_string(id), "Company",
                     "\"r/" + std::to_string(id) + ".pdf\"", "Notice", uploaded);
}

class IntradayData : public ::testing::Test {
 protected:
  // Inserts one report in its own committed transaction and then marks it announced, so the run
  // under test finds it as already handled. `uploaded` uses the "YYYY-MM-DD HH:MM:SS" form, and
  // the parse result is dereferenced unchecked.
  void store_report(std::uint32_t id, const std::string& uploaded) {
    cse::model::Report report;
    report.id = id;
    report.symbol = "OLD";
    report.name = "Stored";
    report.path = "old/" + std::to_string(id) + ".pdf";
    report.file_text = "Stored before";
    report.uploaded_date = *date::parse_date_time(uploaded);
    // In this void helper a failed ASSERT returns from the helper only; the test itself goes on,
    // with the failure recorded.
    auto transaction = db::start_transaction(cli.pool());
    ASSERT_TRUE(transaction.ok());
    ASSERT_TRUE(cse::model::Report::create(*transaction, report).ok());
    ASSERT_TRUE(db::commit_transaction(std::move(*transaction)).ok());
    // Stored by an earlier run, which announced it.
    ASSERT_TRUE(cse::model::Report::mark_announced(cli.pool(), id).ok());
  }

  // Every recorded bot call is checked, in order, as a MarkdownV2 sendDocument. Any call of
  // another method still lands in the result, but it leaves EXPECT failures behind.
  std::vector<Announced> announced() {
    std::vector<Announced> out;
    for (const auto& call : cli.bot.calls()) {
      EXPECT_EQ(call.path, "/bot42:secret-token/sendDocument");
      EXPECT_EQ(call.part("parse_mode").value_or(""), "MarkdownV2");
      // Every caption sent is one Telegram can parse, within its limit.
      const auto parsed = test::parse_markdown_v2(call.part("caption").value_or(""));
      EXPECT_EQ(parsed.error, std::nullopt) << call.part("caption").value_or("");
      // 1024 is Telegram's caption limit, counted on the parsed text rather than on the escaped
      // bytes.
      EXPECT_LE(parsed.length, 1024u);
      out.push_back({call.part("chat_id").value_or(""), call.part("document").value_or(""),
                     call.part("caption").value_or("")});
    }
    return out;
  }

  // The windows the exchange was asked for.
  std::vector<Fields> windows() {
    std::vector<Fields> out;
    for (const auto& request : cli.exchange.requests()) {
      EXPECT_EQ(request.path, "/api/getFinancialAnnouncement");
      out.push_back(form(request));
    }
    return out;
  }

  // Every column comes back as a string, and the rows are ordered by id, so comparisons do not
  // depend on insertion order.
  std::vector<std::vector<std::string>> stored() {
    return cli.rows(
        "SELECT `internal_id`, `symbol`, `date`, `path` FROM `report` ORDER BY "
        "`internal_id`",
        4);
  }

  // gtest builds a new fixture for each test, so each test starts with a Cli of its own.
  Cli cli;
};

// Report 6 has a null path and ends up neither stored nor announced; the other three are sent by
// upload time, with 5 first. The run exits 0 even though jane fails every send, because ann is
// reached.
TEST_F(IntradayData, OnAnEmptyTableAnnouncesEveryReportOfTheLastMonthEarliestFirst) {
  cli.subscribe(11, "ann");
  cli.subscribe(12, "jane");
  // Every send to chat 12 gets "chat not found", which is what later turns jane's active flag off.
  cli.bot.answer(
      12, {400, R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})"});
  cli.exchange.on(
      "getFinancialAnnouncement",
      reports_reply({
          report_json(7, "JKH", "John Keells Holdings PLC.", R"("upload_report_file/771_1.pdf")",
                      "Interim Financial Statements (Q3)", "05 Mar 2026 09:05:07 PM"),
          report_json(5, "COMB", "Commercial Bank of Ceylon PLC", R"("upload_report_file/a b.pdf")",
                      "Dividend - 2.50 per share!", "02 Mar 2026 10:15:30 AM"),
          report_json(6, "HNB", "Hatton National Bank", "null", "No file",
                      "03 Mar 2026 10:00:00 AM"),
          report_json(9, "SAMP", "Sampath Bank_PLC", R"("upload_report_file/s.pdf")",
                      "*Notice* [1]", "05 Mar 2026 09:05:07 PM"),
      }));

  // 31 March: the month before has no 31st, so the window opens on its last day.
  auto run = cli.run("2026-03-31 09:00:00", {"get-intraday-data"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  std::string failures;
  // One failure block per announced report: jane fails three times, since this run keeps her on
  // its list after the first failure.
  for (int report = 0; report < 3; ++report) {
    failures +=
        "command::get-intraday-data\n\n  x Attempt to send report announcement to subscriber "
        "jane (12).\n  `-> Telegram API call failed.\n      Bad Request: chat not found\nSent to "
        "1 of 2 subscribers.\n";
  }
  EXPECT_EQ(run.err, failures);
  // toDate is the day after the run, 1 April. fromDate is one month back clamped to the month's
  // end: 31 February does not exist, so 28 February is used.
  EXPECT_EQ(windows(),
            (std::vector<Fields>{{{"fromDate", "2026-02-28"}, {"toDate", "2026-04-01"}}}));

  const std::string site = cli.exchange.site();
  const std::string files = cli.exchange.files();
  // The caption is a bold linked symbol, the name in italics, the file text in an expandable quote
  // ("**>" … "||") and the upload line. MarkdownV2 characters such as '-', '.' and '!' are
  // escaped.
  const std::string comb =
      "*[COMB](" + site +
      "/company-profile?symbol=COMB.N0000)* : _Commercial Bank of Ceylon PLC_\n"
      "**>Dividend \\- 2\\.50 per share\\!||\n\n_*Uploaded:*  2 Mar 2026 10:15:30 AM_";
  const std::string jkh =
      "*[JKH](" + site +
      "/company-profile?symbol=JKH.N0000)* : _John Keells Holdings PLC\\._\n"
      "**>Interim Financial Statements \\(Q3\\)||\n\n_*Uploaded:*  5 Mar 2026 9:05:07 PM_";
  const std::string samp = "*[SAMP](" + site +
                           "/company-profile?symbol=SAMP.N0000)* : _Sampath Bank\\_PLC_\n"
                           "**>\\*Notice\\* \\[1\\]||\n\n_*Uploaded:*  5 Mar 2026 9:05:07 PM_";
  // The file URL puts "cmt/" before the stored path and percent-encodes the space: "a b.pdf"
  // becomes "a%20b.pdf". The stored path keeps the space.
  const std::string comb_file = files + "cmt/upload_report_file/a%20b.pdf";
  const std::string jkh_file = files + "cmt/upload_report_file/771_1.pdf";
  const std::string samp_file = files + "cmt/upload_report_file/s.pdf";
  // Each report to both subscribers before the next; equal upload times keep reply order;
  // jane stays on this run's list after being marked.
  EXPECT_EQ(announced(), (std::vector<Announced>{{"11", comb_file, comb},
                                                 {"12", comb_file, comb},
                                                 {"11", jkh_file, jkh},
                                                 {"12", jkh_file, jkh},
                                                 {"11", samp_file, samp},
                                                 {"12", samp_file, samp}}));
  // Stored dates use a 24-hour clock (09:05:07 PM becomes 21:05:07), while captions show "9:05:07
  // PM" and "2 Mar" with no leading zeros.
  EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{
                          {"5", "COMB", "2026-03-02 10:15:30", "upload_report_file/a b.pdf"},
                          {"7", "JKH", "2026-03-05 21:05:07", "upload_report_file/771_1.pdf"},
                          {"9", "SAMP", "2026-03-05 21:05:07", "upload_report_file/s.pdf"}}));
  // A "chat not found" reply deactivates jane, while ann stays active.
  EXPECT_EQ(cli.active_flags(), (std::map<std::int64_t, bool>{{11, true}, {12, false}}));
}

// Report 1's document is refused for every subscriber. The first run still sends report 2 and
// exits 1. The second run sends nothing, because the refused report counts as handled.
TEST_F(IntradayData, ARefusedAnnouncementIsReportedAndHoldsUpNoOtherReport) {
  cli.subscribe(11, "ann");
  cli.subscribe(12, "jane");
  const std::string refused_file = cli.exchange.files() + "r/1.pdf";
  // A caption Telegram will not take: the fault of the announcement, not of the file.
  const std::string refusal =
      R"({"ok":false,"error_code":400,"description":"Bad Request: message caption is too long"})";
  // The answer is keyed by document URL, so only the sends of report 1 are refused and report 2
  // goes through normally.
  cli.bot.answer_document(refused_file, {400, refusal});
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM"),
                                 plain_report(2, "13 Jan 2026 10:00:00 AM")}));

  auto first = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});
  auto second = cli.run("2026-01-14 12:30:00", {"get-intraday-data"});

  EXPECT_EQ(first.status, 1);
  std::string expected;
  for (const char* name : {"ann (11)", "jane (12)"}) {
    expected += std::string(
                    "command::get-intraday-data\n\n  x Attempt to send report "
                    "announcement to subscriber ") +
                name +
                ".\n  `-> Telegram API call failed.\n      Bad Request: message caption is too "
                "long\n";
  }
  // The tally line comes before the refusal message, so the per-report summary follows the
  // per-subscriber failures.
  expected += "Sent to 0 of 2 subscribers.\n";
  expected +=
      "command::get-intraday-data\n\n  x Telegram refused the announcement of report 1; it is "
      "not sent again.\n  `-> " +
      refused_file + "\n      Bad Request: message caption is too long\n";
  expected += "Error: command::get-intraday-data\n\n  x No subscriber could be reached.\n  `-> ";
  // Only this prefix is compared; whatever follows the final "`-> " is not pinned by the test.
  EXPECT_EQ(first.err.substr(0, expected.size()), expected);
  // The second report went out after the refused one; the second run tries neither.
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  std::vector<std::pair<std::string, std::string>> sends;
  for (const auto& a : announced()) sends.emplace_back(a.chat, a.document);
  const std::string other_file = cli.exchange.files() + "r/2.pdf";
  EXPECT_EQ(
      sends,
      (std::vector<std::pair<std::string, std::string>>{
          {"11", refused_file}, {"12", refused_file}, {"11", other_file}, {"12", other_file}}));
  // A refusal says nothing about the subscribers.
  EXPECT_EQ(cli.active_flags(), (std::map<std::int64_t, bool>{{11, true}, {12, true}}));
}

// A 500 reply on report 1's only send leaves that report to be retried. The second run sends it
// once the answer is 200, and the third run finds nothing left.
TEST_F(IntradayData, AnAnnouncementThatMayPassLaterIsSentAgainByTheNextRun) {
  cli.subscribe(11, "ann");
  const std::string failing_file = cli.exchange.files() + "r/1.pdf";
  cli.bot.answer_document(
      failing_file,
      {500, R"({"ok":false,"error_code":500,"description":"Internal Server Error"})"});
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM"),
                                 plain_report(2, "13 Jan 2026 10:00:00 AM")}));

  auto first = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});
  // Swapping the answer between runs shows that the second run retries report 1 alone; report 2,
  // already sent, is not repeated.
  cli.bot.answer_document(failing_file, {200, R"({"ok":true,"result":{}})"});
  auto second = cli.run("2026-01-14 12:30:00", {"get-intraday-data"});
  auto third = cli.run("2026-01-14 13:00:00", {"get-intraday-data"});

  EXPECT_EQ(first.status, 1);
  const std::string postponed =
      "command::get-intraday-data\n\n  x The announcement of report 1 reached nobody; the next "
      "run sends it again.\n  `-> " +
      failing_file + "\n      Internal Server Error\n";
  // find rather than equality: other lines of the first run's error output are left unchecked.
  EXPECT_NE(first.err.find(postponed), std::string::npos) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(third.status, 0) << third.err;
  std::vector<std::string> documents;
  for (const auto& a : announced()) documents.push_back(a.document);
  const std::string other_file = cli.exchange.files() + "r/2.pdf";
  // Expected order: report 1 failing and report 2 sent in the first run, then report 1 again in
  // the second run.
  EXPECT_EQ(documents, (std::vector<std::string>{failing_file, other_file, failing_file}));
}

// The window opens on the upload day of the latest-dated stored report (50, on 10 January), not on
// the highest stored id (60). Ids 51–53 are above 50, so they are new. 49 is below 50, and 60 is
// stored already.
TEST_F(IntradayData, StoredReportsSetTheWindowAndOnlyNewerIdsAreAnnounced) {
  cli.subscribe(11, "ann");
  store_report(60, "2026-01-05 08:00:00");
  store_report(50, "2026-01-10 10:00:00");  // the latest by date
  cli.exchange.on(
      "getFinancialAnnouncement",
      reports_reply({
          plain_report(49, "14 Jan 2026 04:00:00 PM"),  // newer, but not a newer id
          plain_report(50, "10 Jan 2026 10:00:00 AM"),
          plain_report(60, "05 Jan 2026 08:00:00 AM"),  // a newer id, but stored already
          plain_report(52, "14 Jan 2026 11:00:00 AM"),
          plain_report(51, "14 Jan 2026 11:00:00 AM"),
          plain_report(53, "13 Jan 2026 09:00:00 AM"),
      }));

  auto first = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});
  auto second = cli.run("2026-01-14 12:30:00", {"get-intraday-data"});

  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  const Fields first_window = {{"fromDate", "2026-01-10"}, {"toDate", "2026-01-15"}};
  // After the first run the latest stored upload is 14 January 11:00, so the second window opens
  // on 14 January.
  const Fields second_window = {{"fromDate", "2026-01-14"}, {"toDate", "2026-01-15"}};
  EXPECT_EQ(windows(), (std::vector<Fields>{first_window, second_window}));
  std::vector<std::string> documents;
  for (const auto& a : announced()) documents.push_back(a.document);
  // The second run repeats nothing.
  EXPECT_EQ(documents, (std::vector<std::string>{cli.exchange.files() + "r/53.pdf",
                                                 cli.exchange.files() + "r/52.pdf",
                                                 cli.exchange.files() + "r/51.pdf"}));
  std::vector<std::string> ids;
  for (const auto& row : stored()) ids.push_back(row[0]);
  // 49 is never stored, and 60 appears once, without a duplicate.
  EXPECT_EQ(ids, (std::vector<std::string>{"50", "51", "52", "53", "60"}));
}

// Reports stored while nobody is subscribed are not announced to a later subscriber. The second
// run stores no copies, since the count stays 2.
TEST_F(IntradayData, WithoutSubscribersReportsAreStoredAndNeverAnnounced) {
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM"),
                                 plain_report(2, "13 Jan 2026 10:00:00 AM")}));

  auto first = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});
  cli.subscribe(11, "ann");
  auto second = cli.run("2026-01-14 13:00:00", {"get-intraday-data"});

  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_TRUE(cli.bot.calls().empty());
}

// The trigger aborts only the insert of id 3. Reports 1 and 2, inserted earlier in the same run,
// vanish too, so all inserts share one transaction.
TEST_F(IntradayData, AReportThatCannotBeStoredRollsBackTheWholeRun) {
  cli.subscribe(11, "ann");
  ASSERT_TRUE(cli.pool()
                  .execute("CREATE TRIGGER `refuse_3` BEFORE INSERT ON `report` WHEN "
                           "NEW.`internal_id` = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM"),
                                 plain_report(2, "13 Jan 2026 10:00:00 AM"),
                                 plain_report(3, "13 Jan 2026 11:00:00 AM")}));

  auto run = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});

  EXPECT_EQ(run.status, 1);
  // The whole error output is pinned here, including the trailing blank line.
  EXPECT_EQ(run.err,
            "Error: model::Report::create\n\n  x Save report 3 to database\n  `-> refused\n\n");
  // Nothing is sent before the run's reports are stored.
  EXPECT_TRUE(cli.bot.calls().empty());
  EXPECT_TRUE(stored().empty());
}

TEST_F(IntradayData, AnExchangeFailureStoresNothing) {
  cli.subscribe(11, "ann");
  // The single report has only an id, so decoding the reply fails before anything is stored or
  // sent.
  cli.exchange.on("getFinancialAnnouncement", R"({"reqFinancialAnnouncemnets": [{"id": 1}]})");

  auto run = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});

  EXPECT_EQ(run.status, 1);
  const std::string start =
      "Error: cse::get_reports\n\n"
      "  x Failed to decode received published report data.\n  `-> ";
  EXPECT_EQ(run.err.substr(0, start.size()), start);
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(cli.bot.calls().empty());
}

// With five subscribers and parallel sends, each URL reaches Telegram once. Report 1's URL cannot
// be fetched, so every subscriber gets a text message linking to it. Report 2's URL is sent once,
// and the other four get the returned file reference.
TEST_F(IntradayData, InParallelTheLinkIsGivenOnceAndAnUnfetchableOneIsAnnouncedAsAText) {
  cli.parallel = 8;
  for (std::int64_t id = 11; id <= 15; ++id) cli.subscribe(id, "u" + std::to_string(id));
  cli.bot.answer_with_file_ids();
  const std::string unfetchable = cli.exchange.files() + "r/1.pdf";
  const std::string served = cli.exchange.files() + "r/2.pdf";
  cli.bot.answer_document(
      unfetchable,
      {400,
       R"({"ok":false,"error_code":400,"description":"Bad Request: failed to get HTTP URL content"})"});
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM"),
                                 plain_report(2, "13 Jan 2026 10:00:00 AM")}));

  auto first = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});
  const auto calls = cli.bot.calls();
  auto second = cli.run("2026-01-14 12:30:00", {"get-intraday-data"});

  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  std::vector<std::string> links, texts, ids;
  std::set<std::string> texted, named;
  for (const auto& call : calls) {
    const auto chat = call.part("chat_id").value_or("?");
    if (method(call) == "sendMessage") {
      texted.insert(chat);
      const auto text = call.part("text").value_or("");
      EXPECT_EQ(test::parse_markdown_v2(text).error, std::nullopt) << text;
      EXPECT_NE(text.find("](" + unfetchable + ")"), std::string::npos) << text;
      continue;
    }
    ASSERT_EQ(method(call), "sendDocument");
    const auto document = call.part("document").value_or("");
    // A document of "id:" followed by the served URL counts as reuse of the file. Any other
    // document value is a URL handed to Telegram and is collected in `links`.
    if (document == "id:" + served)
      named.insert(chat);
    else
      links.push_back(document);
  }
  // Each link went to Telegram once; everyone heard of both reports.
  EXPECT_EQ(links, (std::vector<std::string>{unfetchable, served}));
  EXPECT_EQ(texted, (std::set<std::string>{"11", "12", "13", "14", "15"}));
  // Four file reuses plus the one URL send means all five subscribers got report 2.
  EXPECT_EQ(named.size(), 4u);
  // Both reports count as announced: the next run sends nothing.
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(cli.bot.calls().size(), calls.size());
}

// All ten subscribers block the bot. Each gets exactly one attempt, the run exits 1, and every
// flag ends up off.
TEST_F(IntradayData, InParallelNobodyReachedFailsTheRun) {
  cli.parallel = 8;
  for (std::int64_t id = 11; id <= 20; ++id) cli.subscribe(id, "u" + std::to_string(id));
  cli.bot.answer_others(
      {403,
       R"({"ok":false,"error_code":403,"description":"Forbidden: bot was blocked by the user"})"});
  cli.exchange.on("getFinancialAnnouncement",
                  reports_reply({plain_report(1, "13 Jan 2026 09:00:00 AM")}));

  auto run = cli.run("2026-01-14 12:00:00", {"get-intraday-data"});

  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Sent to 0 of 10 subscribers.\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No subscriber could be reached."), std::string::npos) << run.err;
  EXPECT_EQ(cli.bot.calls().size(), 10u);
  for (const auto& [id, active] : cli.active_flags()) EXPECT_FALSE(active) << id;
}

}  // namespace
}  // namespace tolvane::e2e
