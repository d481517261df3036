// KESTRA.COM in DOSBox and DOSBox-X against the real program on the
// simulated PC: one table of scenarios, each run on its emulator and on the
// simulated PC, compared cell by cell (characters and attributes), with
// the cursor, the border, the exit code and every interrupt vector the
// program touches; and the refusal on processors older than a 386, which
// only DOSBox-X emulates.
//
// The emulators run in real time, so every scenario starts at once (DOSBox-X
// three at a time), each in an emulator of its own, and the checks wait for
// them. There the keys are typed and the screens recorded by REC.COM on the
// user tick, one key every 2 ticks (0.11 s) against the simulated PC's
// 0.1 s; the recorder starts a moment before the program, so every screen is
// taken well away from a change.
#include "kestra_sim_command.hpp"
#include "lock/program.hpp"
#include "pc/kit/cp437.hpp"
#include "pc/kit/utf8.hpp"
#include "tests/dosbox/dosbox.hpp"
#include "tests/support/sim_fixture.hpp"
#include "tools/trap_body.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using kestra::testing::Dosbox;
using kestra::testing::DosboxX;
using kestra::testing::Emulator;
using kestra::testing::read_all;

namespace fs = std::filesystem;

struct TypedKeys {
    double seconds;
    std::string keys; // '\r' is Enter, '\x03' Ctrl-C, '\xFF' Ctrl-Break
};

enum class EmulatorKind { dosbox, dosbox_x };

struct Scenario {
    std::string name;
    std::string tail;
    std::vector<std::string> environment;
    // DOS version "MAJOR.MINOR" when not the machine's own.
    std::string dos_version;
    std::vector<TypedKeys> keys;
    // Screens compared, in seconds from the start; the screen the program
    // leaves behind is always compared too.
    std::vector<double> screens;
    // Kilobytes of memory DOS has left for the program, when fewer than
    // a whole segment.
    int memory_kilobytes = 0;
    std::string program = "KESTRA.COM";
    EmulatorKind emulator = EmulatorKind::dosbox;
    // A command the program is started through ("LOADFIX -100"), and the
    // command tail the program then gets, when that differs from " " + tail.
    std::string launcher{};
    std::string tail_received{};
    // Lines for the emulator's [cpu] section.
    std::string cpu_configuration{};
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// The table. Each screen time lies at least half a second from any change.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> table = {
        // Title, first draw, key count (Ctrl-C and Ctrl-Break are keys like
        // any other, and a break never ends the program), redraw (row and
        // backdrop moved), unlock screen.
        {"CommandLinePassword",
         "abc",
         {},
         "",
         {{6.0, "x\x03\xFF"}, {15.5, "abc"}},
         {1.5, 5.0, 8.0, 14.8}},
        // Seven keys against a 2-character password: the alarm and its
        // warning line; the end waits for the queued tones.
        {"AlarmWarningLine", "ab", {}, "", {{4.0, "1234567"}, {8.0, "ab"}}, {6.5}},
        // Both prompts with masked entries, the first draw, the unlock.
        {"TypedPasswordMasked",
         "",
         {},
         "",
         {{4.0, "secret"}, {5.8, "\rsecret"}, {8.5, "\r"}, {11.0, "secret"}},
         {5.3, 7.8, 10.0}},
        // A line with more after its first field: refused with a line
        // saying why, and asked for again on the row below.
        {"RefusedPromptLine",
         "",
         {},
         "",
         {{4.0, "ab,cd\r"}, {5.8, "\"q\"uv\r"}, {7.3, "xy\r"}, {8.3, "xy\r"}, {11.0, "xy"}},
         {5.3, 6.8, 10.0}},
        // Entries that differ: the message, then the title again; then a
        // matching pair.
        {"MismatchAndRestart",
         "",
         {},
         "",
         {{3.5, "abc\rabd\r"}, {9.0, "q\rq\r"}, {11.5, "q"}},
         {5.5, 7.5, 10.5}},
        // Eleven characters on the command line: the too-long screen, the
        // title again, the prompts.
        {"PasswordTooLong",
         "abcdefghijk",
         {},
         "",
         {{11.0, "z\rz\r"}, {13.0, "z"}},
         {1.5, 5.0, 9.0, 10.5}},
        // No co-processor declared: the same screens.
        {"SoftwareArithmetic", "abc", {"87=F"}, "", {{6.0, "xy"}, {9.5, "abc"}}, {1.5, 5.0, 8.0}},
        // The wait for the retrace before every store into display memory,
        // as for an old colour card: the same screens.
        {"SnowCheckOn", "abc", {"CGASNOWCHK=Y"}, "", {{6.0, "xy"}, {9.5, "abc"}}, {5.0, 8.0}},
        // DOS 1: the refusal at the top left, the end through function 00h,
        // the vectors written without DOS and put back.
        {"RefusedOnDosOne", "", {}, "1.10", {}, {}},
        // 60 KB free: the start runs, and refuses when DOS has no 64 KB.
        {"RefusedWithoutTheMemory", "abc", {}, "", {}, {}, 60},
        // 44 KB free: too little for the console itself; the start-up
        // refuses the same way.
        {"RefusedBeforeTheConsole", "abc", {}, "", {}, {}, 44},
        // 36 KB free: too little even to unpack the program; the unpacking
        // code refuses the same way.
        {"RefusedBeforeUnpacking", "abc", {}, "", {}, {}, 36},
        // Started through LOADFIX, loaded 100 KB higher. DOSBox 0.74's
        // LOADFIX repeats the last word of the command and adds a blank,
        // so the program gets " abc abc " and that is the password: the
        // design keeps every character of the tail but the leading blanks.
        {"LoadedHigherByLoadfix",
         "abc",
         {},
         "",
         {{6.0, "x"}, {8.0, "abc abc "}},
         {1.5, 5.0, 7.5},
         0,
         "KESTRA.COM",
         EmulatorKind::dosbox,
         "LOADFIX -100",
         " abc abc "},
        {"LoadfixWithSoftwareArithmetic",
         "pw",
         {"87=F"},
         "",
         {{6.0, "pw pw "}},
         {5.0},
         0,
         "KESTRA.COM",
         EmulatorKind::dosbox,
         "LOADFIX -1",
         " pw pw "},
        // DOSBox-X: a command-line and a typed password, and DOS 1.
        {"CommandLinePasswordOnDosboxX",
         "abc",
         {},
         "",
         {{6.0, "x\x03"}, {8.5, "abc"}},
         {1.5, 5.0, 8.0},
         0,
         "KESTRA.COM",
         EmulatorKind::dosbox_x},
        {"TypedPasswordOnDosboxX",
         "",
         {},
         "",
         {{4.0, "secret"}, {5.8, "\rsecret"}, {8.5, "\r"}, {11.0, "secret"}},
         {5.3, 7.8, 10.0},
         0,
         "KESTRA.COM",
         EmulatorKind::dosbox_x},
        {"RefusedOnDosOneOnDosboxX",
         "",
         {},
         "1.10",
         {},
         {},
         0,
         "KESTRA.COM",
         EmulatorKind::dosbox_x},
        // No co-processor at all: the equipment list says so, the start
        // chooses the software path by itself, the same screens.
        {"NoCoprocessorOnDosboxX",
         "abc",
         {},
         "",
         {{6.0, "xy"}, {9.5, "abc"}},
         {1.5, 5.0, 8.0},
         0,
         "KESTRA.COM",
         EmulatorKind::dosbox_x,
         "",
         "",
         "fpu=false\r\n"},
    };
    return table;
}

constexpr double ticks_per_second = 18.2065;
constexpr std::size_t record_bytes = 4040;
// The vectors REC.COM and VEC.COM list, in their order.
constexpr int watched_vectors[8] = {0x00, 0x04, 0x08, 0x09, 0x1B, 0x23, 0x24, 0x75};

std::string dos_keys(const std::string& keys) {
    std::string out;
    for (const char c : keys) {
        out += c == '\r'     ? std::string("\\r")
               : c == '\xFF' ? std::string("\\b")
                             : std::string(1, c);
    }
    return out;
}

std::string sim_keys(const std::string& keys) {
    std::string out;
    for (const char c : keys) {
        out += c == '\r'     ? std::string("<Enter>")
               : c == '\x03' ? std::string("<Ctrl-C>")
               : c == '\xFF' ? std::string("<NUL>")
               : c == '<'    ? std::string("<LT>")
                             : std::string(1, c);
    }
    return out;
}

int ticks_at(double seconds) {
    return static_cast<int>(std::lround(seconds * ticks_per_second));
}

std::string utf8(char32_t c) {
    return std::string(pc::kit::utf8::encode(c).view());
}

// One screen as either machine gives it: per cell a glyph and an
// attribute, the hardware cursor and the border.
struct ScreenRecord {
    std::vector<std::string> glyphs; // 2000 cells, each a UTF-8 glyph
    std::vector<int> attributes;
    int cursor_row = 0; // from 1
    int cursor_column = 0;
    bool cursor_visible = false;
    int border = 0;
    // Segment of each watched vector when recorded in DOSBox.
    std::vector<int> vector_segments;
};

std::vector<std::string> split_glyphs(const std::string& row) {
    std::vector<std::string> glyphs;
    for (std::size_t i = 0; i < row.size();) {
        const std::size_t length = pc::kit::utf8::decode(std::string_view(row).substr(i)).length;
        glyphs.push_back(row.substr(i, length));
        i += length;
    }
    return glyphs;
}

ScreenRecord from_json(const nlohmann::json& screen) {
    ScreenRecord record;
    for (int row = 0; row < 25; ++row) {
        const auto glyphs = split_glyphs(screen["rows"][row].get<std::string>());
        const std::string attributes = screen["attrs"][row].get<std::string>();
        for (std::size_t column = 0; column < glyphs.size(); ++column) {
            record.glyphs.push_back(glyphs[column]);
            record.attributes.push_back(std::stoi(attributes.substr(2 * column, 2), nullptr, 16));
        }
    }
    record.cursor_row = screen["cursor"]["row"].get<int>();
    record.cursor_column = screen["cursor"]["col"].get<int>();
    record.cursor_visible = screen["cursor"]["visible"].get<bool>();
    record.border = screen["border"].get<int>();
    return record;
}

ScreenRecord from_recorder(const std::string& bytes) {
    ScreenRecord record;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    record.cursor_column = byte(2) + 1;
    record.cursor_row = byte(3) + 1;
    record.cursor_visible = (byte(4) & 0x20) == 0;
    record.border = byte(6);
    for (std::size_t cell = 0; cell < 2000; ++cell) {
        record.glyphs.push_back(utf8(pc::kit::cp437_to_unicode[byte(8 + 2 * cell)]));
        record.attributes.push_back(byte(9 + 2 * cell));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        record.vector_segments.push_back(byte(4008 + 4 * i + 2) | byte(4008 + 4 * i + 3) << 8);
    }
    return record;
}

struct DosboxRun {
    bool ran = false;
    std::string failure;
    std::vector<ScreenRecord> screens;
    std::string exit_code;
    std::string vectors_before;
    std::string vectors_after;
    // What the program wrote to its standard output, where redirected.
    std::string output;
};

void write_all(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Dosbox g_dosbox;
DosboxX g_dosbox_x(KESTRA_DOSBOX_X_SCRIPT, KESTRA_DOSBOX_X_DIR);

Emulator& emulator_for(EmulatorKind kind) {
    if (kind == EmulatorKind::dosbox_x) {
        return g_dosbox_x;
    }
    return g_dosbox;
}

// The emulator's configuration, the given lines added to its sections.
void write_configuration(const Emulator& emulator, const fs::path& dir,
                         const std::string& cpu_lines = "") {
    std::string configuration = emulator.configuration();
    if (!cpu_lines.empty()) {
        configuration += "[cpu]\r\n" + cpu_lines;
    }
    write_all(dir / "DOSBOX.CNF", configuration + "[autoexec]\r\n" + emulator.autoexec());
}

void prepare_directory(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* tool : {"KESTRA.COM", "TRAP.COM", "REC.COM", "VEC.COM"}) {
        fs::copy_file(fs::path(KESTRA_DOS_DIR) / tool, dir / tool);
    }
}

DosboxRun run_in_dosbox(const Scenario& scenario, const fs::path& dir) {
    DosboxRun run;
    Emulator& emulator = emulator_for(scenario.emulator);
    prepare_directory(dir);
    std::string plan;
    for (const double seconds : scenario.screens) {
        plan += "C " + std::to_string(ticks_at(seconds)) + "\r\n";
    }
    for (const auto& typed : scenario.keys) {
        plan +=
            "K " + std::to_string(ticks_at(typed.seconds)) + " " + dos_keys(typed.keys) + "\r\n";
    }
    write_all(dir / "PLAN.TXT", plan);
    std::string batch = "@echo off\r\nVEC > BEFORE.TXT\r\n";
    for (const auto& variable : scenario.environment) {
        batch += "SET " + variable + "\r\n";
    }
    if (!scenario.dos_version.empty()) {
        std::string version = scenario.dos_version;
        version[version.find('.')] = ' ';
        batch += "VER SET " + version + "\r\n";
    }
    // A screen the simulated PC starts with too: blanks in 07h.
    batch += "CLS\r\nREC PLAN.TXT";
    if (scenario.memory_kilobytes != 0) {
        batch += " " + std::to_string(scenario.memory_kilobytes);
    }
    batch += "\r\n";
    if (!scenario.launcher.empty()) {
        batch += scenario.launcher + " ";
    }
    batch += scenario.program;
    if (!scenario.tail.empty()) {
        batch += " " + scenario.tail;
    }
    // What the launcher says of itself (LOADFIX: "100 kb freed.") would be
    // on the screen left behind.
    if (!scenario.launcher.empty()) {
        batch += ">NUL";
    }
    if (!scenario.dos_version.empty()) {
        batch += "\r\nVER SET 5 0";
    }
    batch += "\r\nIF ERRORLEVEL 1 GOTO NONZERO\r\necho 0> EXIT.TXT\r\nGOTO DONE\r\n"
             ":NONZERO\r\necho 1> EXIT.TXT\r\n:DONE\r\nREC /W SCREENS.BIN\r\nVEC > "
             "AFTER.TXT\r\necho done> DONE.TXT\r\n";
    write_all(dir / "T.BAT", batch);
    write_configuration(emulator, dir, scenario.cpu_configuration);

    run.failure = emulator.run(dir);
    if (!run.failure.empty()) {
        return run;
    }
    const std::string screens = read_all(dir / "SCREENS.BIN");
    if (screens.size() != record_bytes * (scenario.screens.size() + 1)) {
        run.failure = "REC.COM wrote " + std::to_string(screens.size()) +
                      " bytes: the program did not end, or a screen was missed";
        return run;
    }
    for (std::size_t i = 0; i * record_bytes < screens.size(); ++i) {
        run.screens.push_back(from_recorder(screens.substr(i * record_bytes, record_bytes)));
    }
    run.exit_code = read_all(dir / "EXIT.TXT");
    run.vectors_before = read_all(dir / "BEFORE.TXT");
    run.vectors_after = read_all(dir / "AFTER.TXT");
    run.ran = true;
    return run;
}

struct SimRun {
    std::vector<ScreenRecord> screens;
    // When the speaker sounds: the tone player holds the timer vector.
    std::vector<std::pair<double, double>> tones;
    int exit_code = -1;
};

SimRun run_on_sim(const Scenario& scenario) {
    const std::string tail =
        scenario.tail_received.empty() ? scenario.tail : scenario.tail_received;
    std::vector<std::string> arguments = {"--tail", tail};
    for (const auto& variable : scenario.environment) {
        arguments.insert(arguments.end(), {"--env", variable});
    }
    if (!scenario.dos_version.empty()) {
        arguments.insert(arguments.end(), {"--dos", scenario.dos_version});
    }
    if (scenario.memory_kilobytes != 0) {
        arguments.push_back("--memory-short");
    }
    for (const auto& typed : scenario.keys) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", typed.seconds);
        arguments.insert(arguments.end(),
                         {"--keys", std::string(seconds) + ":" + sim_keys(typed.keys)});
    }
    for (const double at : scenario.screens) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", at);
        arguments.insert(arguments.end(), {"--screen", seconds});
    }
    arguments.insert(arguments.end(), {"--screen", "end", "--until", "120", "--json"});
    std::ostringstream out;
    std::ostringstream errors;
    const int status = kestra_sim::run_command(
        arguments, [](pc::Machine& machine) { run_kestra(machine); }, out, errors);
    EXPECT_EQ(status, 0) << errors.str();
    const auto report = nlohmann::json::parse(out.str());
    SimRun run;
    for (const auto& screen : report["screens"]) {
        run.screens.push_back(from_json(screen));
    }
    for (const auto& tone : report["tones"]) {
        run.tones.emplace_back(tone["start"].get<double>(), tone["end"].get<double>());
    }
    if (report["end"].contains("exit_code")) {
        run.exit_code = report["end"]["exit_code"].get<int>();
    }
    return run;
}

// A suite's emulator runs, started together when the suite starts and read
// by its tests. Each suite (the template's argument) has runs of its own; a
// case whose emulator cannot run here has the reason instead.
template <typename Case>
class DosboxRuns : public ::testing::TestWithParam<Case> {
public:
    // Every emulator has ended before its folder goes, also when a filter
    // ran only some of the checks.
    static void TearDownTestSuite() {
        for (auto& [name, run] : s_runs) {
            run.wait();
        }
        s_runs.clear();
        s_unavailable.clear();
        if (!s_base.empty()) {
            fs::remove_all(s_base);
        }
    }

protected:
    // Starts a case's run on its emulator, in a folder of its own.
    template <typename Run>
    static void start(const std::string& name, Emulator& emulator, Run run) {
        const std::string unavailable = emulator.unavailable();
        if (!unavailable.empty()) {
            s_unavailable[name] = "not run on " + emulator.name() + ": " + unavailable;
            return;
        }
        s_runs.emplace(name, std::async(std::launch::async, run, s_base / name));
    }

    // Empty when the case has a run; otherwise why it has none, which fails
    // the case.
    static std::string why_not_run(const std::string& name) {
        const auto reason = s_unavailable.find(name);
        return reason == s_unavailable.end() ? "" : reason->second;
    }

    static inline fs::path s_base;
    static inline std::map<std::string, std::shared_future<DosboxRun>> s_runs;
    static inline std::map<std::string, std::string> s_unavailable;
};

class DosboxScenario : public DosboxRuns<Scenario> {
public:
    static void SetUpTestSuite() {
        s_base = fs::temp_directory_path() / ("kestra-dosbox-" + std::to_string(getpid()));
        for (const auto& scenario : scenarios()) {
            start(scenario.name, emulator_for(scenario.emulator),
                  [scenario](const fs::path& dir) { return run_in_dosbox(scenario, dir); });
        }
    }
};

std::string describe(const ScreenRecord& screen, std::size_t cell) {
    char text[64];
    std::snprintf(text, sizeof text, "'%s' %02X", screen.glyphs[cell].c_str(),
                  screen.attributes[cell]);
    return text;
}

// Cell by cell, characters and attributes; the first few differences are
// reported one by one.
void expect_same_cells(const ScreenRecord& expected, const ScreenRecord& actual,
                       const std::string& when) {
    int differing = 0;
    for (std::size_t cell = 0; cell < expected.glyphs.size(); ++cell) {
        if (expected.glyphs[cell] != actual.glyphs[cell] ||
            expected.attributes[cell] != actual.attributes[cell]) {
            if (++differing <= 8) {
                ADD_FAILURE() << when << ", row " << cell / 80 + 1 << " column " << cell % 80 + 1
                              << ": simulated PC " << describe(expected, cell) << ", DOSBox "
                              << describe(actual, cell);
            }
        }
    }
    EXPECT_EQ(differing, 0) << when << ": cells that differ";
}

TEST_P(DosboxScenario, ScreensExitCodeAndVectorsMatchTheSimulatedPc) {
    const Scenario& scenario = GetParam();
    if (const std::string why = why_not_run(scenario.name); !why.empty()) {
        FAIL() << why;
    }
    const SimRun sim = run_on_sim(scenario);
    const DosboxRun dos = s_runs.at(scenario.name).get();
    ASSERT_TRUE(dos.ran) << dos.failure;
    ASSERT_EQ(sim.screens.size(), dos.screens.size());

    for (std::size_t i = 0; i < sim.screens.size(); ++i) {
        const bool end = i + 1 == sim.screens.size();
        const std::string when =
            end ? "the screen left behind"
                : "the screen at " + std::to_string(scenario.screens[i]) + " s";
        const ScreenRecord& expected = sim.screens[i];
        const ScreenRecord& actual = dos.screens[i];
        expect_same_cells(expected, actual, when);
        EXPECT_EQ(expected.cursor_visible, actual.cursor_visible) << when;
        // A hidden cursor stays where DOS left it, which differs between
        // the two machines.
        if (expected.cursor_visible) {
            EXPECT_EQ(expected.cursor_row, actual.cursor_row) << when;
            EXPECT_EQ(expected.cursor_column, actual.cursor_column) << when;
        }
        // At the end the default palette's black border is loaded, which
        // the BIOS data area the recorder reads does not follow.
        if (!end) {
            EXPECT_EQ(expected.border, actual.border) << when;
        }
    }
    EXPECT_EQ(sim.exit_code, 0);
    EXPECT_EQ(dos.exit_code, "0\r\n") << "IF ERRORLEVEL 1 after KESTRA.COM";
    EXPECT_THAT(dos.vectors_before, ::testing::HasSubstr("75 ")) << "VEC.COM lists every vector";
    EXPECT_EQ(dos.vectors_before, dos.vectors_after) << "vectors before and after the run";

    // While it runs, the program holds every watched vector but the timer's,
    // which its tone player holds while a tone sounds.
    const auto before_segment = [&](std::size_t i) {
        return std::stoi(dos.vectors_before.substr(i * 14 + 3, 4), nullptr, 16);
    };
    for (std::size_t i = 0; i + 1 < dos.screens.size(); ++i) {
        const double at = scenario.screens[i];
        const auto& segments = dos.screens[i].vector_segments;
        const int program = segments[0];
        EXPECT_NE(program, before_segment(0)) << "divide error at " << at << " s";
        for (std::size_t v = 1; v < segments.size(); ++v) {
            if (watched_vectors[v] != 0x08) {
                EXPECT_EQ(segments[v], program)
                    << "vector " << watched_vectors[v] << " at " << at << " s";
            }
        }
        const bool sounding =
            std::any_of(sim.tones.begin(), sim.tones.end(),
                        [&](const auto& tone) { return tone.first < at && at < tone.second; });
        EXPECT_EQ(segments[2] == program, sounding) << "timer vector at " << at << " s";
        EXPECT_EQ(segments[2] == before_segment(2), !sounding) << "timer vector at " << at << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(KestraCom, DosboxScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& case_info) {
                             return case_info.param.name;
                         });

// TRAP.COM: the console on the DOS PC ended by a real processor trap, with a
// tone still sounding, against the simulated PC raising the same trap.
struct TrapCase {
    std::string name;
    std::string tail;
    pc::Vector trap;
    std::string launcher{};
};

void PrintTo(const TrapCase& trap, std::ostream* out) {
    *out << trap.name;
}

const std::vector<TrapCase>& trap_cases() {
    static const std::vector<TrapCase> table = {
        {"DivisionByZero", "D", pc::Vector::divide_error},
        {"OverflowTrap", "O", pc::Vector::overflow},
        // Started through LOADFIX and loaded higher: the same trap, the
        // same error.
        {"DivisionByZeroUnderLoadfix", "D", pc::Vector::divide_error, "LOADFIX -500"},
    };
    return table;
}

kestra::testing::SimulatedPc* g_trapping_machine = nullptr;
pc::Vector g_trap = pc::Vector::divide_error;

ScreenRecord sim_trap_screen(pc::Vector trap, int& exit_code) {
    kestra::testing::SimulatedPc machine;
    g_trapping_machine = &machine;
    g_trap = trap;
    const auto result = kestra::testing::run_console(machine, [] {
        trap_test::before_the_trap();
        g_trapping_machine->raise(g_trap);
    });
    exit_code = result.exit_code;
    const auto screen = machine.screen();
    ScreenRecord record;
    for (const auto& cell : screen.cells) {
        record.glyphs.push_back(utf8(pc::kit::cp437_to_unicode[cell.character]));
        record.attributes.push_back(cell.attribute);
    }
    record.cursor_row = screen.cursor.row + 1;
    record.cursor_column = screen.cursor.column + 1;
    record.cursor_visible = screen.cursor.visible;
    return record;
}

class DosboxTrap : public DosboxRuns<TrapCase> {
public:
    static void SetUpTestSuite() {
        s_base = fs::temp_directory_path() / ("kestra-dosbox-traps-" + std::to_string(getpid()));
        for (const auto& trap : trap_cases()) {
            Scenario scenario;
            scenario.name = trap.name;
            scenario.tail = trap.tail;
            scenario.program = "TRAP.COM";
            scenario.launcher = trap.launcher;
            start(trap.name, g_dosbox,
                  [scenario](const fs::path& dir) { return run_in_dosbox(scenario, dir); });
        }
    }
};

TEST_P(DosboxTrap, ReportsTheErrorAndEndsInOrderFromInsideTheTrap) {
    if (const std::string why = why_not_run(GetParam().name); !why.empty()) {
        FAIL() << why;
    }
    int sim_exit_code = -1;
    const ScreenRecord expected = sim_trap_screen(GetParam().trap, sim_exit_code);
    const DosboxRun dos = s_runs.at(GetParam().name).get();
    ASSERT_TRUE(dos.ran) << dos.failure;
    ASSERT_EQ(dos.screens.size(), 1u);
    const ScreenRecord& actual = dos.screens[0];
    expect_same_cells(expected, actual, "the screen left behind");
    EXPECT_EQ(expected.cursor_visible, actual.cursor_visible);
    EXPECT_EQ(sim_exit_code, 0);
    EXPECT_EQ(dos.exit_code, "0\r\n") << "IF ERRORLEVEL 1 after TRAP.COM";
    EXPECT_EQ(dos.vectors_before, dos.vectors_after) << "vectors before and after the run";
}

INSTANTIATE_TEST_SUITE_P(TrapCom, DosboxTrap, ::testing::ValuesIn(trap_cases()),
                         [](const ::testing::TestParamInfo<TrapCase>& case_info) {
                             return case_info.param.name;
                         });

// A processor older than a 386, which only DOSBox-X emulates: the start-up's
// own refusal through DOS (so it is read from the redirected output, and no
// tool of ours, all 386 code, runs), exit code 0, nothing else.
struct OldProcessorCase {
    std::string name;
    std::string cpu_type;
};

void PrintTo(const OldProcessorCase& old, std::ostream* out) {
    *out << old.name;
}

const std::vector<OldProcessorCase>& old_processors() {
    static const std::vector<OldProcessorCase> table = {
        {"Intel286", "286"},
        {"Intel80186", "80186"},
        {"Intel8086", "8086"},
    };
    return table;
}

DosboxRun run_on_old_processor(const OldProcessorCase& old, const fs::path& dir) {
    DosboxRun run;
    prepare_directory(dir);
    write_all(dir / "T.BAT", "@echo off\r\nKESTRA.COM abc > OUT.TXT\r\n"
                             "IF ERRORLEVEL 1 GOTO NONZERO\r\necho 0> EXIT.TXT\r\nGOTO DONE\r\n"
                             ":NONZERO\r\necho 1> EXIT.TXT\r\n:DONE\r\necho done> DONE.TXT\r\n");
    write_configuration(g_dosbox_x, dir, "cputype=" + old.cpu_type + "\r\n");
    run.failure = g_dosbox_x.run(dir);
    if (!run.failure.empty()) {
        return run;
    }
    run.exit_code = read_all(dir / "EXIT.TXT");
    run.output = read_all(dir / "OUT.TXT");
    run.ran = true;
    return run;
}

class DosboxOldProcessor : public DosboxRuns<OldProcessorCase> {
public:
    static void SetUpTestSuite() {
        s_base = fs::temp_directory_path() / ("kestra-dosbox-cpus-" + std::to_string(getpid()));
        for (const auto& old : old_processors()) {
            start(old.name, g_dosbox_x,
                  [old](const fs::path& dir) { return run_on_old_processor(old, dir); });
        }
    }
};

TEST_P(DosboxOldProcessor, RefusesWithItsMessageAndExitCodeZero) {
    if (const std::string why = why_not_run(GetParam().name); !why.empty()) {
        FAIL() << why;
    }
    const DosboxRun dos = s_runs.at(GetParam().name).get();
    ASSERT_TRUE(dos.ran) << dos.failure;
    EXPECT_EQ(dos.output, "Requires an 80386 or later processor\r\n") << "what KESTRA.COM wrote";
    EXPECT_EQ(dos.exit_code, "0\r\n") << "IF ERRORLEVEL 1 after KESTRA.COM";
}

INSTANTIATE_TEST_SUITE_P(KestraCom, DosboxOldProcessor, ::testing::ValuesIn(old_processors()),
                         [](const ::testing::TestParamInfo<OldProcessorCase>& case_info) {
                             return case_info.param.name;
                         });

} // namespace
