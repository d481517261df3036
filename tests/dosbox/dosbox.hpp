// The emulators as the DOS tests run them: headless, on a directory of the
// test's own that holds DOSBOX.CNF and the batch file T.BAT, mounted as C:.
// Debian's DOSBox (0.74) runs as a process of its own; DOSBox-X is the
// WebAssembly build of the npm package `emulators`, run by Node. Neither is
// installed here: an emulator that is missing fails its cases, naming the
// command that brings it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>

namespace kestra::testing {

inline std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs T.BAT in `directory` and exits, within two minutes; DOSBox's own
// output goes to dosbox.log there, and so does its configuration of the
// user's (HOME). The shell's status: 0 when DOSBox ended by itself.
inline int run_dosbox(const std::filesystem::path& directory) {
    const std::string command =
        "cd '" + directory.string() +
        "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=. timeout 120 dosbox "
        "-conf DOSBOX.CNF -c 'mount c .' -c c: -c 'call T.BAT' -c exit > dosbox.log 2>&1";
    return std::system(command.c_str());
}

// One emulator behind the runs of a table: it says whether it can run here
// and why not, gives the head of DOSBOX.CNF (its [autoexec] follows), and
// runs T.BAT in a prepared directory until the batch has ended.
class Emulator {
public:
    virtual ~Emulator() = default;
    virtual std::string name() const = 0;
    // Empty when the emulator can run here; otherwise why it cannot and the
    // command that makes it run.
    virtual std::string unavailable() = 0;
    virtual std::string configuration() const = 0;
    // What DOSBOX.CNF's [autoexec] must hold to reach T.BAT.
    virtual std::string autoexec() const = 0;
    // Empty when the batch ran to its end; otherwise what went wrong.
    virtual std::string run(const std::filesystem::path& directory) = 0;
};

class Dosbox final : public Emulator {
public:
    std::string name() const override { return "DOSBox"; }
    // Asked once.
    std::string unavailable() override {
        std::call_once(m_checked, [this] {
            const int status = std::system("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout "
                                           "30 dosbox -version > /dev/null 2>&1");
            if (status != 0) {
                m_unavailable =
                    "DOSBox cannot run here: scripts/setup.sh test installs it (Debian's dosbox)";
            }
        });
        return m_unavailable;
    }
    // A fixed 30000 cycles, so that a loaded machine only slows emulated
    // time, which the program and the recorder both count in.
    std::string configuration() const override {
        return "[sdl]\r\noutput=surface\r\n[dosbox]\r\nmachine=svga_s3\r\nmemsize=4\r\n"
               "[cpu]\r\ncore=normal\r\ncycles=fixed 30000\r\n[mixer]\r\nnosound=true\r\n"
               "[speaker]\r\npcspeaker=false\r\n";
    }
    // The command line mounts the drive and calls the batch.
    std::string autoexec() const override { return ""; }
    std::string run(const std::filesystem::path& directory) override {
        const int status = run_dosbox(directory);
        if (status == 0) {
            return "";
        }
        return "dosbox ended with status " + std::to_string(status) + ": " +
               read_all(directory / "dosbox.log");
    }

private:
    std::once_flag m_checked;
    std::string m_unavailable;
};

// DOSBox-X needs Node and the package, which scripts/setup.sh test fetches
// into `install_directory` (npm's --prefix). At most three run at once, and no
// more than one for every two processors: more abort now and then under
// load (a WebAssembly trap inside the emulator), and an aborted run is
// tried twice more.
class DosboxX final : public Emulator {
public:
    DosboxX(std::filesystem::path script, std::filesystem::path install_directory)
        : m_script(std::move(script)), m_install(std::move(install_directory)),
          m_most_at_once(most_at_once_here()) {}

    std::string name() const override { return "DOSBox-X"; }
    std::string unavailable() override {
        std::lock_guard lock(m_mutex);
        if (!m_checked) {
            m_checked = true;
            m_unavailable = check();
        }
        return m_unavailable;
    }
    std::string configuration() const override {
        return "[dosbox]\r\nmemsize=4\r\n[cpu]\r\ncycles=fixed 30000\r\n"
               "[mixer]\r\nnosound=true\r\n[speaker]\r\npcspeaker=false\r\n";
    }
    std::string autoexec() const override { return "mount c .\r\nc:\r\ncall T.BAT\r\n"; }
    std::string run(const std::filesystem::path& directory) override {
        std::string failure;
        for (int attempt = 0; attempt < 3; ++attempt) {
            Slot slot(*this);
            const std::string command = "timeout 150 node '" + m_script.string() + "' '" +
                                        directory.string() + "' '" + m_install.string() + "' > '" +
                                        (directory / "node.log").string() + "' 2>&1";
            const int status = std::system(command.c_str());
            if (status == 0) {
                return "";
            }
            failure = "node ended with status " + std::to_string(status) + ": " +
                      read_all(directory / "node.log").substr(0, 2000);
            // Only an abort of the emulator itself is tried again.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 2) {
                break;
            }
        }
        return failure;
    }

private:
    static int most_at_once_here() {
        // The processors this process may use, as taskset or a container
        // limits them.
        cpu_set_t usable;
        const int processors = ::sched_getaffinity(0, sizeof usable, &usable) == 0
                                   ? CPU_COUNT(&usable)
                                   : static_cast<int>(std::thread::hardware_concurrency());
        return std::clamp(processors / 2, 1, 3);
    }

    class Slot {
    public:
        explicit Slot(DosboxX& owner) : m_owner(owner) {
            std::unique_lock lock(m_owner.m_mutex);
            m_owner.m_free.wait(lock, [&] { return m_owner.m_running < m_owner.m_most_at_once; });
            ++m_owner.m_running;
        }
        ~Slot() {
            {
                std::lock_guard lock(m_owner.m_mutex);
                --m_owner.m_running;
            }
            m_owner.m_free.notify_one();
        }
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

    private:
        DosboxX& m_owner;
    };

    std::string check() const {
        if (std::system("node --version > /dev/null 2>&1") != 0) {
            return "Node cannot run here: scripts/setup.sh test installs it (nodejs)";
        }
        if (!std::filesystem::exists(m_install / "node_modules" / "emulators" / "package.json")) {
            return "the npm package emulators is not in " + m_install.string() +
                   ": scripts/setup.sh test fetches it";
        }
        return "";
    }

    std::filesystem::path m_script;
    std::filesystem::path m_install;
    int m_most_at_once;
    std::mutex m_mutex;
    std::condition_variable m_free;
    int m_running = 0;
    bool m_checked = false;
    std::string m_unavailable;
};

} // namespace kestra::testing
