// KESTRA.COM in DOSBox against the real program on the simulated PC: one
// table of scenarios, each run both ways, compared cell by cell
// (characters and attributes), with the cursor, the border, the exit code
// and every interrupt vector the program touches.
//
// DOSBox runs in real time, so every scenario starts at once, each in its
// own DOSBox, and the checks wait for them. In DOSBox the keys are typed and
// the screens recorded by REC.COM on the user tick, one key every 2 ticks
// (0.11 s) against the simulated PC's 0.1 s; the recorder starts a moment
// before the program, so every screen is taken well away from a change.
#include "pc/kit/cp437.hpp"
#include "pc/kit/utf8.hpp"
#include "pc/sim/front_door.hpp"
#include "program.hpp"
#include "tests/dos/dosbox.hpp"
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

using kestra::testing::read_all;
using kestra::testing::run_dosbox;

namespace fs = std::filesystem;

struct TypedKeys {
    double seconds;
    std::string keys; // '\r' is Enter, '\x03' Ctrl-C, '\xFF' Ctrl-Break
};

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
    return std::string(pc::utf8::encode(c).view());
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
        const std::size_t length = pc::utf8::decode(std::string_view(row).substr(i)).length;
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
        record.glyphs.push_back(utf8(pc::cp437_to_unicode[byte(8 + 2 * cell)]));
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
};

void write_all(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

const char* dosbox_conf =
    "[sdl]\r\noutput=surface\r\n[dosbox]\r\nmachine=svga_s3\r\nmemsize=4\r\n"
    "[cpu]\r\ncore=normal\r\ncycles=fixed 30000\r\n[mixer]\r\nnosound=true\r\n"
    "[speaker]\r\npcspeaker=false\r\n[autoexec]\r\n";

DosboxRun run_in_dosbox(const Scenario& scenario, const fs::path& dir) {
    DosboxRun run;
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* tool : {"KESTRA.COM", "TRAP.COM", "REC.COM", "VEC.COM"}) {
        fs::copy_file(fs::path(KESTRA_DOS_DIR) / tool, dir / tool);
    }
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
    batch += "\r\n" + scenario.program;
    if (!scenario.tail.empty()) {
        batch += " " + scenario.tail;
    }
    if (!scenario.dos_version.empty()) {
        batch += "\r\nVER SET 5 0";
    }
    batch += "\r\nIF ERRORLEVEL 1 GOTO NONZERO\r\necho 0> EXIT.TXT\r\nGOTO DONE\r\n"
             ":NONZERO\r\necho 1> EXIT.TXT\r\n:DONE\r\nREC /W SCREENS.BIN\r\nVEC > AFTER.TXT\r\n";
    write_all(dir / "T.BAT", batch);
    write_all(dir / "DOSBOX.CNF", dosbox_conf);

    const int status = run_dosbox(dir);
    if (status != 0) {
        run.failure = "dosbox ended with status " + std::to_string(status) + ": " +
                      read_all(dir / "dosbox.log");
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
    std::vector<std::string> arguments = {"--tail", scenario.tail};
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
    const int status = pc::sim::front_door(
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
    if (!report["end"].is_null()) {
        run.exit_code = report["end"]["exit_code"].get<int>();
    }
    return run;
}

bool dosbox_runs() {
    return std::system("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 30 dosbox -version "
                       "> /dev/null 2>&1") == 0;
}

// A suite's DOSBox runs, started together when the suite starts and read by
// its tests. Each suite (the template's argument) has runs of its own.
template <typename Case>
class DosboxRuns : public ::testing::TestWithParam<Case> {
public:
    // Every DOSBox has ended before its folder goes, also when a filter
    // ran only some of the checks.
    static void TearDownTestSuite() {
        for (auto& [name, run] : s_runs) {
            run.wait();
        }
        s_runs.clear();
        if (!s_base.empty()) {
            fs::remove_all(s_base);
        }
    }

protected:
    static inline bool s_dosbox = false;
    static inline fs::path s_base;
    static inline std::map<std::string, std::shared_future<DosboxRun>> s_runs;
};

class DosboxScenario : public DosboxRuns<Scenario> {
public:
    static void SetUpTestSuite() {
        s_dosbox = dosbox_runs();
        if (!s_dosbox) {
            return;
        }
        const fs::path base =
            fs::temp_directory_path() / ("kestra-dosbox-" + std::to_string(getpid()));
        for (const auto& scenario : scenarios()) {
            s_runs.emplace(scenario.name, std::async(std::launch::async, run_in_dosbox, scenario,
                                                     base / scenario.name));
        }
        s_base = base;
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
    if (!s_dosbox) {
        GTEST_SKIP() << "DOSBox cannot run here (install Debian's dosbox): KESTRA.COM not run";
    }
    const Scenario& scenario = GetParam();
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
};

void PrintTo(const TrapCase& trap, std::ostream* out) {
    *out << trap.name;
}

const std::vector<TrapCase>& trap_cases() {
    static const std::vector<TrapCase> table = {
        {"DivisionByZero", "D", pc::Vector::divide_error},
        {"OverflowTrap", "O", pc::Vector::overflow},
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
        record.glyphs.push_back(utf8(pc::cp437_to_unicode[cell.character]));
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
        s_dosbox = dosbox_runs();
        if (!s_dosbox) {
            return;
        }
        s_base = fs::temp_directory_path() / ("kestra-dosbox-traps-" + std::to_string(getpid()));
        for (const auto& trap : trap_cases()) {
            Scenario scenario;
            scenario.name = trap.name;
            scenario.tail = trap.tail;
            scenario.program = "TRAP.COM";
            s_runs.emplace(trap.name, std::async(std::launch::async, run_in_dosbox, scenario,
                                                 s_base / trap.name));
        }
    }
};

TEST_P(DosboxTrap, ReportsTheErrorAndEndsInOrderFromInsideTheTrap) {
    if (!s_dosbox) {
        GTEST_SKIP() << "DOSBox cannot run here (install Debian's dosbox): TRAP.COM not run";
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

} // namespace
