// kestrel-cli status: the table and the JSON objects of projectors that
// answer all, only their power (standby) or only with a password; the exit
// codes of projectors that do not answer or refuse the password; and the
// Prometheus file, which a reader never sees in part.
#include <atomic>
#include <chrono>
#include <thread>

#include "PjlinkWorld.h"
#include "cli/StatusTable.h"

using namespace kestrel::test;

namespace {

using Flow = PjlinkPeer::Flow;

// Runs the status command against loopback PJLink peers and compares its table, JSON lines, exit
// codes and Prometheus file line by line. The fixture starts three peers and registers them as
// Hall A to C. The first reports error flags, the second answers only its power because it is in
// standby, and the third requires a password and has a name full of quotes and backslashes.
// Untimed and UntimedMetrics replace each run's timestamps with "_", so the lines can be compared
// exactly. The other tests cover unreachable projectors and refused passwords, Prometheus label
// escaping, and a concurrent reader that must never see a partial export.
PjlinkPeer::Options Peer(Flow flow = Flow::kClean, const std::string& password = "") {
    PjlinkPeer::Options o;
    o.flow = flow;
    o.password = password;
    return o;
}

// The JSON line with the time of its round (and whether it was stored) left out.
std::string Untimed(const std::string& line) {
    // fromStore and queriedAt must be adjacent and in this order, otherwise the line stays timed
    // and the comparison fails.
    static const std::regex when("\"fromStore\":(true|false),\"queriedAt\":[0-9]+");
    return std::regex_replace(line, when, "\"fromStore\":_,\"queriedAt\":_");
}

// The exposition text with every sample's value of the last-query metric left out.
std::string UntimedMetrics(const std::string& text) {
    // $1 keeps the metric name and its labels, and only the numeric value becomes "_".
    static const std::regex when("(kestrel_projector_last_query_seconds\\{[^}]*\\}) [0-9]+");
    return std::regex_replace(text, when, "$1 _");
}

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        PjlinkPeer::Options a = Peer();
        a.values["ERST"] = "002010";  // a temperature error and a filter warning
        m_on = std::make_unique<PjlinkPeer>(a);
        m_standby = std::make_unique<PjlinkPeer>(Peer(Flow::kStandbyOnlyPower));
        PjlinkPeer::Options c = Peer(Flow::kClean, "lumen");
        // Quotes and a backslash in the name test escaping in the table, in the JSON and in the
        // Prometheus labels.
        c.values["NAME"] = "Hall \"C\" \\ back";
        m_locked = std::make_unique<PjlinkPeer>(c);
        ASSERT_TRUE(m_on->ok() && m_standby->ok() && m_locked->ok());
        m_world.Add("Hall A", m_on->address());
        m_world.Add("Hall B", m_standby->address());
        // Hall C is registered with the same password its peer expects.
        m_world.Add("Hall C", m_locked->address(), "lumen");
    }

    PjlinkWorld m_world;
    std::unique_ptr<PjlinkPeer> m_on, m_standby, m_locked;
};

TEST_F(StatusTest, TableAndJsonOfOnStandbyAndPasswordProjectors) {
    const CliRun r = m_world.RunAs({"status", "Hall A", "Hall B", "Hall C"});
    ASSERT_EQ(r.exit, 0) << Describe(r);
    EXPECT_EQ(r.err, "");
    // A header row plus one row per projector. The standby projector shows "-" in every column
    // after Power.
    const std::vector<std::vector<std::string>> expected = {
        {"Projector", "Power", "Input", "Mute", "Lamp hours", "Errors", "Class", "Name", "Maker",
         "Model"},
        {"Hall A", "on", "31", "off", "1234", "temperature error, filter warning", "1", "Hall A",
         "Lumen", "LX-100"},
        {"Hall B", "standby", "-", "-", "-", "-", "-", "-", "-", "-"},
        {"Hall C", "on", "31", "off", "1234", "none", "1", "Hall \"C\" \\ back", "Lumen", "LX-100"},
    };
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), expected.size()) << Describe(r);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Cells(lines[i]), expected[i]);
    // The projector with a password was asked with it, and took it.
    EXPECT_TRUE(m_locked->WaitForCommand("%1POWR ?", 0));
    EXPECT_EQ(m_locked->AuthFailures(), 0);

    // queriedAt must be no earlier than one minute before this run.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(60);
    // "Hall *" selects all three projectors. The JSON holds one status line for each and then the
    // summary.
    const CliRun j = m_world.RunAs({"--json", "status", "--to", "Hall *"});
    ASSERT_EQ(j.exit, 0) << Describe(j);
    const std::string a = m_on->address(), b = m_standby->address(), c = m_locked->address();
    const std::vector<std::string> json = {
        R"({"event":"status","projector":"Hall A","address":")" + a +
            R"(","reachable":true,"authError":false,"power":"on","input":"31","videoMuted":false,)"
            R"("audioMuted":false,"errors":{"fan":0,"lamp":0,"temperature":2,"cover":0,)"
            R"("filter":1,"other":0},"lamps":[{"hours":1234,"on":true}],"class":"1",)"
            R"("name":"Hall A","maker":"Lumen","model":"LX-100","info":"Serial 42",)"
            R"("inputs":["11","21","31","32"],"unanswered":[],"fromStore":_,"queriedAt":_,)"
            R"("exit":0,"error":null})",
        R"({"event":"status","projector":"Hall B","address":")" + b +
            R"(","reachable":true,"authError":false,"power":"standby","input":null,)"
            R"("videoMuted":null,"audioMuted":null,"errors":null,"lamps":null,"class":null,)"
            R"("name":null,"maker":null,"model":null,"info":null,"inputs":null,)"
            R"("unanswered":["input","mute","errors","lamps","name","maker","model","info",)"
            R"("class","inputs"],"fromStore":_,"queriedAt":_,"exit":0,"error":null})",
        R"({"event":"status","projector":"Hall C","address":")" + c +
            R"(","reachable":true,"authError":false,"power":"on","input":"31","videoMuted":false,)"
            R"("audioMuted":false,"errors":{"fan":0,"lamp":0,"temperature":0,"cover":0,)"
            R"("filter":0,"other":0},"lamps":[{"hours":1234,"on":true}],"class":"1",)"
            R"("name":"Hall \"C\" \\ back","maker":"Lumen","model":"LX-100","info":"Serial 42",)"
            R"("inputs":["11","21","31","32"],"unanswered":[],"fromStore":_,"queriedAt":_,)"
            R"("exit":0,"error":null})",
        R"({"event":"summary","command":"status","projectors":3,"answered":3,"unanswered":0,)"
        R"("exit":0})",
    };
    const std::vector<std::string> got = Lines(j.out);
    ASSERT_EQ(got.size(), json.size()) << Describe(j);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(Untimed(got[i]), json[i]);
    // The time is the round's, a stored one's included.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(got[0], m, std::regex("\"queriedAt\":([0-9]+)")));
    EXPECT_GE(std::stoll(m[1]),
              std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
}

// Who does not answer is named; one unreachable among others is exit 1, a
// single one exit 3; a refused password is said as such.
TEST(StatusFailuresTest, UnreachableAndRefusedPasswords) {
    PjlinkPeer on(Peer()), locked(Peer(Flow::kClean, "right"));
    // DeadPort gives Gone an address with nothing answering PJLink. Locked is registered with
    // "wrong", while its peer expects "right".
    DeadPort dead;
    ASSERT_TRUE(on.ok() && locked.ok());
    PjlinkWorld world;
    world.Add("Up", on.address());
    world.Add("Gone", dead.address());
    world.Add("Locked", locked.address(), "wrong");

    // One unreachable projector among two ends with exit 1 and exactly one stderr line. The table
    // has a header and two rows, and Gone's row shows "no answer" followed by dashes.
    const CliRun some = world.RunAs({"status", "Up", "Gone"});
    EXPECT_EQ(some.exit, 1) << Describe(some);
    const std::vector<std::string> err = Lines(some.err);
    ASSERT_EQ(err.size(), 1u) << Describe(some);
    EXPECT_EQ(err[0].rfind("kestrel-cli: Gone: no PJLink answer at " + dead.address(), 0), 0u)
        << err[0];
    const std::vector<std::string> table = Lines(some.out);
    ASSERT_EQ(table.size(), 3u) << Describe(some);
    EXPECT_EQ(Cells(table[1])[1], "on");
    EXPECT_EQ(Cells(table[2]), (std::vector<std::string>{"Gone", "no answer", "-", "-", "-", "-",
                                                         "-", "-", "-", "-"}));

    // The same projector asked alone ends with exit 3.
    const CliRun one = world.RunAs({"status", "Gone"});
    EXPECT_EQ(one.exit, 3) << Describe(one);
    EXPECT_TRUE(Contains(one.err, "Gone: no PJLink answer")) << Describe(one);

    // A refused password also ends with exit 3. The projector counts as reachable, with authError
    // true and power null.
    const CliRun refused = world.RunAs({"--json", "status", "Locked"});
    EXPECT_EQ(refused.exit, 3) << Describe(refused);
    EXPECT_TRUE(Contains(refused.err, "kestrel-cli: Locked: PJLink authentication failed"))
        << Describe(refused);
    EXPECT_TRUE(Contains(refused.out, R"("reachable":true,"authError":true,"power":null)"))
        << Describe(refused);
    EXPECT_GE(locked.AuthFailures(), 1);
}

TEST_F(StatusTest, PrometheusFileLineByLine) {
    DeadPort dead;
    // Hall D is unreachable, so the run over all four exits 1.
    m_world.Add("Hall D", dead.address());
    const std::string file = (m_world.work() / "kestrel.prom").string();
    const CliRun r = m_world.RunAs({"-q", "status", "--to", "*", "--prometheus", file});
    EXPECT_EQ(r.exit, 1) << Describe(r);
    EXPECT_EQ(r.out, "");  // -q: no table
    // Hall D appears only under kestrel_projector_up (as 0) and last_query. Hall B, in standby,
    // has power 0 and an info sample with empty labels, but no lamp or error samples.
    const std::string expected =
        "# HELP kestrel_projector_up Whether the projector answered its last PJLink status "
        "round (1) or not (0).\n"
        "# TYPE kestrel_projector_up gauge\n"
        "kestrel_projector_up{projector=\"Hall A\"} 1\n"
        "kestrel_projector_up{projector=\"Hall B\"} 1\n"
        "kestrel_projector_up{projector=\"Hall C\"} 1\n"
        "kestrel_projector_up{projector=\"Hall D\"} 0\n"
        "# HELP kestrel_projector_power_state PJLink power state: 0 standby, 1 on, 2 cooling, "
        "3 warm-up.\n"
        "# TYPE kestrel_projector_power_state gauge\n"
        "kestrel_projector_power_state{projector=\"Hall A\"} 1\n"
        "kestrel_projector_power_state{projector=\"Hall B\"} 0\n"
        "kestrel_projector_power_state{projector=\"Hall C\"} 1\n"
        "# HELP kestrel_projector_lamp_hours Hours each lamp has been lit, as the projector "
        "says.\n"
        "# TYPE kestrel_projector_lamp_hours gauge\n"
        "kestrel_projector_lamp_hours{projector=\"Hall A\",lamp=\"1\"} 1234\n"
        "kestrel_projector_lamp_hours{projector=\"Hall C\",lamp=\"1\"} 1234\n"
        "# HELP kestrel_projector_error PJLink error status of a component: 0 fine, 1 warning, "
        "2 error.\n"
        "# TYPE kestrel_projector_error gauge\n"
        "kestrel_projector_error{projector=\"Hall A\",component=\"fan\"} 0\n"
        "kestrel_projector_error{projector=\"Hall A\",component=\"lamp\"} 0\n"
        "kestrel_projector_error{projector=\"Hall A\",component=\"temperature\"} 2\n"
        "kestrel_projector_error{projector=\"Hall A\",component=\"cover\"} 0\n"
        "kestrel_projector_error{projector=\"Hall A\",component=\"filter\"} 1\n"
        "kestrel_projector_error{projector=\"Hall A\",component=\"other\"} 0\n"
        "kestrel_projector_error{projector=\"Hall C\",component=\"fan\"} 0\n"
        "kestrel_projector_error{projector=\"Hall C\",component=\"lamp\"} 0\n"
        "kestrel_projector_error{projector=\"Hall C\",component=\"temperature\"} 0\n"
        "kestrel_projector_error{projector=\"Hall C\",component=\"cover\"} 0\n"
        "kestrel_projector_error{projector=\"Hall C\",component=\"filter\"} 0\n"
        "kestrel_projector_error{projector=\"Hall C\",component=\"other\"} 0\n"
        "# HELP kestrel_projector_info What the projector says of itself (empty: not "
        "answered).\n"
        "# TYPE kestrel_projector_info gauge\n"
        "kestrel_projector_info{projector=\"Hall A\",name=\"Hall A\",maker=\"Lumen\","
        "model=\"LX-100\",class=\"1\"} 1\n"
        "kestrel_projector_info{projector=\"Hall B\",name=\"\",maker=\"\",model=\"\",class=\"\"} "
        "1\n"
        "kestrel_projector_info{projector=\"Hall C\",name=\"Hall \\\"C\\\" \\\\ back\","
        "maker=\"Lumen\",model=\"LX-100\",class=\"1\"} 1\n"
        "# HELP kestrel_projector_last_query_seconds Unix time of the PJLink status round the "
        "values come from.\n"
        "# TYPE kestrel_projector_last_query_seconds gauge\n"
        "kestrel_projector_last_query_seconds{projector=\"Hall A\"} _\n"
        "kestrel_projector_last_query_seconds{projector=\"Hall B\"} _\n"
        "kestrel_projector_last_query_seconds{projector=\"Hall C\"} _\n"
        "kestrel_projector_last_query_seconds{projector=\"Hall D\"} _\n";
    const std::string text = ReadFile(file);
    const std::vector<std::string> got = Lines(UntimedMetrics(text)), want = Lines(expected);
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]);
    // The file must end with a line break.
    EXPECT_EQ(text.back(), '\n');

    // Exports one after the other while a reader re-reads the file all the
    // time: every read is the whole file, whichever export it comes from.
    std::atomic<bool> done{false};
    // partial counts reads that differ from the expected text, and bad keeps the first such read.
    // reads > 0 shows the reader actually ran.
    std::atomic<int> reads{0}, partial{0};
    std::string bad;
    std::thread reader([&] {
        while (!done) {
            const std::string now = UntimedMetrics(ReadFile(file));
            ++reads;
            if (now != expected && partial++ == 0) bad = now;
        }
    });
    // Each of the six exports rewrites the same file while the reader keeps polling it.
    for (int i = 0; i < 6; ++i) {
        const CliRun again = m_world.RunAs({"-q", "status", "--to", "*", "--prometheus", file});
        EXPECT_EQ(again.exit, 1) << Describe(again);
    }
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(partial.load(), 0) << bad;
    // No temporary file is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_world.work()))
        files += e.path().filename().string().find("kestrel.prom") != std::string::npos;
    EXPECT_EQ(files, 1);
}

TEST(PrometheusLabelTest, EscapesAsTheFormatSays) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Hall A", "Hall A"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\beamer", "C:\\\\beamer"},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},
        {"Saal Süd", "Saal Süd"},
    };
    for (const auto& c : cases) EXPECT_EQ(kestrel::cli::PrometheusLabel(c.in), c.out) << c.in;
}

}  // namespace
