// KESTRA.COM in DOSBox with SET 87=F, where all real arithmetic runs in
// software, against a run with SET 87=Y on DOSBox's co-processor: the same
// keys at the same clock ticks must leave the same screens, cell by cell,
// cursor and border included. DOSBox always has a co-processor, so the
// software path can only be chosen, not found.
//
// The plan: the title screen, the lock screen after three keys (the key
// count is a real, as is every clock reading behind the draw), and the
// unlock screen as the program leaves it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t record_bytes = 4008;
constexpr std::size_t header_bytes = 8;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The characters of a recorded screen, attributes left out.
std::string characters(const std::string& record) {
    std::string text;
    for (std::size_t i = header_bytes; i + 1 < record.size(); i += 2) {
        text += record[i];
    }
    return text;
}

class KestraWithoutCoprocessor : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v dosbox > /dev/null 2>&1") != 0) {
            GTEST_SKIP() << "dosbox is not installed: KESTRA.COM is not run";
        }
        m_root = std::filesystem::temp_directory_path() /
                 ("kestra-dosbox-87-" + std::to_string(::getpid()));
        std::string command;
        for (const char* run : {"Y", "F"}) {
            const auto directory = m_root / run;
            std::filesystem::create_directories(directory);
            for (const char* tool : {KESTRA_COM_FILE, KESTRA_REC_FILE}) {
                std::filesystem::copy_file(tool, directory / std::filesystem::path(tool).filename(),
                                           std::filesystem::copy_options::overwrite_existing);
            }
            std::ofstream(directory / "PLAN.TXT", std::ios::binary)
                << "C 30\r\nK 80 xyz\r\nC 110\r\nK 130 ab\r\n";
            std::ofstream(directory / "T.BAT", std::ios::binary)
                << "@echo off\r\nSET 87=" << run
                << "\r\nREC PLAN.TXT\r\nKESTRA ab\r\nREC /W OUT.BIN\r\n";
            std::ofstream(directory / "DOSBOX.CNF")
                << "[cpu]\ncore=normal\ncycles=max\n[dosbox]\nmachine=svga_s3\n";
            command += "(cd '" + directory.string() +
                       "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=. timeout 120 "
                       "dosbox -conf DOSBOX.CNF -c 'mount c .' -c 'c:' -c 'call T.BAT' -c exit "
                       "> dosbox.log 2>&1) & ";
        }
        command += "wait";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        if (!m_root.empty()) {
            std::filesystem::remove_all(m_root);
        }
    }

    std::string records(const char* run) const { return read_file(m_root / run / "OUT.BIN"); }

private:
    std::filesystem::path m_root;
};

TEST_F(KestraWithoutCoprocessor, SoftwareArithmeticLeavesTheSameScreens) {
    const std::string coprocessor = records("Y");
    const std::string software = records("F");
    ASSERT_EQ(coprocessor.size(), 3 * record_bytes);
    ASSERT_EQ(software.size(), 3 * record_bytes);

    const char* const moments[] = {"title", "lock screen after three keys", "unlock"};
    const char* const shown[] = {"KESTRA Ver 1.0 Screen Saver",
                                 "Keys pressed while you were gone :  3 ",
                                 "Password correct - ending program..."};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each record starts with the tick it was taken at, which the last
        // one (taken after the program ended) does not share between runs.
        const std::string with_coprocessor =
            coprocessor.substr(i * record_bytes + 2, record_bytes - 2);
        const std::string in_software = software.substr(i * record_bytes + 2, record_bytes - 2);
        EXPECT_EQ(in_software, with_coprocessor) << moments[i];
        EXPECT_NE(characters(coprocessor.substr(i * record_bytes, record_bytes)).find(shown[i]),
                  std::string::npos)
            << moments[i] << ": " << shown[i];
    }
}

} // namespace
