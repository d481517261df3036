// kestra-sim's reports as a script reads them: the events of a run, and
// the error report that the simulated PC's faults and short memory reach,
// each on the screen and in the JSON. The JSON's schema is held to by a
// standard validator (check_report_schema.py).

#include "kestra_sim_command.hpp"
#include "lock/program.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <sstream>

namespace {

using nlohmann::json;

struct Command {
    int exit_code;
    std::string out;
    std::string err;
};

Command kestra_sim(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = kestra_sim::run_command(
        arguments, [](pc::Machine& machine) { run_kestra(machine); }, out, err);
    return Command{code, out.str(), err.str()};
}

// Takes the arguments by value to add --json without touching the caller's list. A failed run is
// noted with its messages first, because json::parse throws if the output is not JSON.
json run_json(std::vector<std::string> arguments) {
    arguments.push_back("--json");
    const Command command = kestra_sim(arguments);
    EXPECT_EQ(command.exit_code, 0) << command.err;
    return json::parse(command.out);
}

// -- Events

TEST(Events, KeysTheAlarmTheUnlockAndTheEnd) {
    // Password "a": the fourth key at the lock screen sets off the alarm;
    // the owner's "a" waits for the alarm's pace and unlocks.
    const json report =
        run_json({"--tail", "a", "--keys", "4:wx<Enter>z", "--keys", "8:a", "--until", "60"});
    const json& events = report["events"];
    ASSERT_EQ(events.size(), 8u) << events.dump();
    const char* keys[] = {"w", "x", "<Enter>", "z", "a"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i]["kind"], "key");
        EXPECT_EQ(events[i]["key"], keys[i]);
        EXPECT_EQ(events[i]["count"], i + 1);
        // The keys of one --keys group follow each other by 0.1 s, so the fourth, at index 3,
        // falls at 4.3 s.
        EXPECT_EQ(events[i]["at"], 4.0 + 0.1 * static_cast<double>(i)) << i;
    }
    EXPECT_EQ(events[4]["kind"], "alarm");
    EXPECT_EQ(events[4]["at"], report["tones"][1]["start"]) << "the alarm's first low tone";
    EXPECT_EQ(report["tones"][1]["hz"], 100.0);
    EXPECT_EQ(events[5]["kind"], "key");
    EXPECT_EQ(events[5]["key"], "a");
    EXPECT_EQ(events[5]["count"], 5);
    EXPECT_GT(events[5]["at"].get<double>(), 8.0) << "the alarm paces the keys";
    // The unlock has the same time as the key that caused it, and the whole object is compared, so
    // no count or other field may come with it.
    EXPECT_EQ(events[6], json({{"at", events[5]["at"]}, {"kind", "unlock"}}));
    EXPECT_EQ(events[7]["kind"], "end");
    EXPECT_EQ(events[7]["at"], report["end"]["at"]);
    EXPECT_EQ(events[7]["exit_code"], 0);
}

// Two mismatched entries sound the alarm's low tone twice, each alone:
// that is no alarm.
TEST(Events, AMismatchsLowToneIsNoAlarm) {
    const json report = run_json(
        {"--keys", "4:ab<Enter>cd<Enter>", "--keys", "14:ab<Enter>cd<Enter>", "--until", "30"});
    std::size_t low_tones = 0;
    for (const json& tone : report["tones"]) {
        low_tones += tone["hz"] == 100.0 ? 1 : 0;
    }
    EXPECT_EQ(low_tones, 2u) << report["tones"].dump();
    for (const json& event : report["events"]) {
        EXPECT_NE(event["kind"], "alarm") << event.dump();
    }
}

TEST(Events, TheUnlockShowsInARunStoppedWhileTheEndWaitsForTheTones) {
    const std::vector<std::string> run = {"--tail", "a", "--keys", "4:wxyz", "--keys", "8:a"};
    const json ended = run_json(run);
    const json& ended_events = ended["events"];
    ASSERT_GE(ended_events.size(), 3u);
    // The end is the last event and the unlock the one before; the assertion above keeps the index
    // from wrapping below zero.
    const json& unlock = ended_events[ended_events.size() - 2];
    ASSERT_EQ(unlock["kind"], "unlock");
    const double unlocked_at = unlock["at"].get<double>();
    // The second run stops 1 s after the unlock. A gap of more than 3 s puts that moment well
    // before the end, so the run is stopped while it waits.
    ASSERT_GT(ended["end"]["at"].get<double>(), unlocked_at + 3) << "the tones hold the end";

    std::vector<std::string> stopped_run = run;
    char until[32];
    // Times in a report are whole milliseconds, so three decimals carry the moment over without
    // loss.
    std::snprintf(until, sizeof until, "%.3f", unlocked_at + 1);
    stopped_run.insert(stopped_run.end(), {"--until", until});
    const json stopped = run_json(stopped_run);
    EXPECT_EQ(stopped["end"], json({{"still_running_at", unlocked_at + 1}}));
    // A stopped run has no end event, so the unlock is the last one, and with the same time as in
    // the full run.
    EXPECT_EQ(stopped["events"].back(), unlock);
    // A run stopped at the lock screen shows no unlock.
    const json locked = run_json({"--tail", "a", "--keys", "4:wxyz", "--until", "30"});
    for (const auto& event : locked["events"]) {
        EXPECT_NE(event["kind"], "unlock");
    }
}

TEST(Events, AMismatchToneIsNoAlarmAndSetupKeysCount) {
    // Two typed entries that differ: a single low tone, then the prompts
    // again; the keys typed at the prompts are keys the program took.
    const json report = run_json({"--keys", "4:ab<Enter>cd<Enter>", "--until", "12"});
    const json& events = report["events"];
    ASSERT_EQ(events.size(), 6u) << events.dump();
    // Two letters and Enter, typed twice, are six keys. The last event has count 6, so all six
    // events are keys and none is an alarm.
    EXPECT_EQ(events[5]["count"], 6);
    EXPECT_EQ(events[5]["key"], "<Enter>");
    ASSERT_FALSE(report["tones"].empty());
    EXPECT_EQ(report["tones"].back()["hz"], 100.0);
}

TEST(Events, TheTextReportListsTheSameEventsWhenAskedFor) {
    const std::vector<std::string> run = {"--tail", "a",   "--keys",  "4:wxyz",
                                          "--keys", "8:a", "--until", "60"};
    const json report = run_json(run);
    std::vector<std::string> arguments = run;
    arguments.push_back("--events");
    const Command text = kestra_sim(arguments);
    const auto from = text.out.find("events:\n");
    const auto to = text.out.find("end at ");
    ASSERT_NE(from, std::string::npos) << text.out;
    ASSERT_NE(to, std::string::npos);
    // The 8 skips the heading "events:" with its newline, and the slice stops at the line that
    // gives the end, which has to come after the list.
    std::istringstream lines(text.out.substr(from + 8, to - from - 8));
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);) {
        shown.push_back(line);
    }
    ASSERT_EQ(shown.size(), report["events"].size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const json& event = report["events"][i];
        char at[32];
        std::snprintf(at, sizeof at, "  %.3f s  ", event["at"].get<double>());
        EXPECT_TRUE(shown[i].starts_with(at + event["kind"].get<std::string>())) << shown[i];
    }
    EXPECT_EQ(shown[0], "  4.000 s  key w, count 1");
    // The time of the last event must be the very figure that follows "end at": the 7 skips those
    // words and the blank, and the figure runs up to " s,".
    EXPECT_EQ(shown.back(), "  " + text.out.substr(to + 7, text.out.find(" s,", to) - to - 7) +
                                " s  end, exit code 0");
}

// -- The error report, reached from the command line

TEST(ErrorReport, EachErrorTheSimulatedPcCanCause) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int number;
        int location; // of the step that failed
        int row;      // where the report stands
    } const cases[] = {
        // Faults of the numeric unit while the watch loop waits for a key.
        {"invalid operation", {"--tail", "pw", "--fault", "5:invalid"}, 5, 37, 5},
        {"division by zero", {"--tail", "pw", "--fault", "5:zero-divide"}, 11, 37, 5},
        {"overflow", {"--tail", "pw", "--fault", "5:overflow"}, 6, 37, 5},
        // During the title screen's pause, whose step reads the unit's flags
        // only at its end: of two faults standing together, a division by
        // zero counts before an overflow.
        {"two faults in one step",
         {"--fault", "1:overflow", "--fault", "1.5:zero-divide"},
         11,
         3,
         4},
        // No room for the command tail at all, then none for the keys.
        {"no room for the tail", {"--tail", "secret", "--memory", "65536"}, 14, 10, 4},
        {"no room for a key", {"--tail", "pw", "--memory", "65560", "--keys", "5:abc"}, 14, 37, 5},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // --screen end takes the screen after the report was written, and 60 s leaves time for the
        // run to end by itself.
        arguments.insert(arguments.end(), {"--screen", "end", "--until", "60"});
        const json report = run_json(arguments);
        ASSERT_EQ(report["screens"].size(), 1u) << c.name;
        const json& screen = report["screens"][0];
        char expected[64];
        // For error 5 at 37 this is 24 characters with its closing blank, which puts the cursor in
        // column 25, as columns count from 1.
        std::snprintf(expected, sizeof expected, "Error %d  at pgm-ctr: %d ", c.number, c.location);
        // row counts from 1, as the cursor does, while rows is indexed from 0.
        const std::string row = screen["rows"][c.row - 1];
        EXPECT_TRUE(row.starts_with(expected)) << c.name << ": " << row;
        // Searching on from the end of the message finds nothing but blanks, so no remains of an
        // earlier text stand on the row.
        EXPECT_EQ(row.find_first_not_of(' ', std::strlen(expected)), std::string::npos) << c.name;
        const std::string attributes = screen["attrs"][c.row - 1];
        // Two hex digits stand for a cell, so a message of 24 characters covers 48 digits of 07.
        EXPECT_EQ(attributes.substr(0, 2 * std::strlen(expected)), [&] {
            std::string white_on_black;
            for (std::size_t i = 0; i < std::strlen(expected); ++i) {
                white_on_black += "07";
            }
            return white_on_black;
        }()) << c.name;
        EXPECT_EQ(screen["cursor"]["row"], c.row) << c.name;
        EXPECT_EQ(screen["cursor"]["col"], std::strlen(expected) + 1) << c.name;

        const json& events = report["events"];
        ASSERT_GE(events.size(), 2u) << c.name;
        const json& shown = events[events.size() - 2];
        EXPECT_EQ(shown["kind"], "error_report") << c.name;
        EXPECT_EQ(shown["number"], c.number) << c.name;
        EXPECT_EQ(shown["location"], c.location) << c.name;
        EXPECT_EQ(events.back()["kind"], "end") << c.name;
        EXPECT_EQ(report["end"]["exit_code"], 0) << c.name << ": the end follows the report";
        // An error must not pass for an unlock in the record: the exit code is 0 either way, so
        // the events have to tell the two apart.
        for (const auto& event : events) {
            EXPECT_NE(event["kind"], "unlock") << c.name;
        }
    }
}

TEST(ErrorReport, AFaultWhileTheAlarmSoundsEndsAfterTheQueuedTones) {
    const json report = run_json({"--tail", "a", "--keys", "4:wxyz", "--fault", "8:invalid",
                                  "--screen", "end", "--until", "60"});
    const json& events = report["events"];
    ASSERT_GE(events.size(), 3u);
    const json& shown = events[events.size() - 2];
    EXPECT_EQ(shown["kind"], "error_report");
    EXPECT_EQ(shown["number"], 5);
    // The fault comes at 8 s and is shown before 10 s, but the end is more than 10 s later still:
    // the alarm's tones were already queued and are played out.
    EXPECT_LT(shown["at"].get<double>(), 10.0);
    EXPECT_GT(report["end"]["at"].get<double>(), shown["at"].get<double>() + 10)
        << "the queued tones play to their end first";
    EXPECT_EQ(report["end"]["at"], report["tones"].back()["end"]);
}

TEST(ErrorReport, LessMemoryThanTheProgramItselfIsARefusal) {
    const json report = run_json({"--memory", "65535", "--screen", "end"});
    const std::string first = report["screens"][0]["rows"][0];
    // The memory is one byte less than the 65536 with which the program above still starts and
    // gets as far as an error report.
    EXPECT_TRUE(first.starts_with("Program too big to fit in memory")) << first;
    // A refusal leaves a single event, where a run with an error report has at least two.
    EXPECT_EQ(report["events"].size(), 1u);
}

} // namespace
