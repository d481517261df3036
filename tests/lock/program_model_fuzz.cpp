// The whole program on the simulated PC against a small model of what the
// owner and a passer-by see: the unlock rule (the key buffer, emptied after
// its 41st character, contains the password), the key count, the alarm
// threshold (more keys than three times the password's length), and the
// BIOS buffer's 15 keys, past which a flood is lost.
//
// Input: the password (typed or on the command line, any bytes there,
// 0 to 11 of them), then events at the lock screen: single keys (any
// character, extended keys, Backspace, Enter, Esc), the password itself,
// and one flood of 16 to 40 keys while the alarm holds. Keys come far
// enough apart that the program takes each before the next, except in the
// flood.
#include "lock/program.hpp"
#include "pc/kit/keyboard_layout.hpp"
#include "pc/sim/simulated_pc.hpp"
#include "tests/support/fuzz_check.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using kestra::testing::check;
using pc::Keystroke;
using pc::sim::cycles_from_seconds;

constexpr std::string_view count_label = "Keys pressed while you were gone : ";
constexpr std::string_view unlock_message = "Password correct - ending program...";
constexpr std::size_t type_ahead_keys = 15;
constexpr double alarm_pass_seconds = 30 / 18.20648193359375;
constexpr double title_seconds = 55 / 18.20648193359375;
constexpr double too_long_seconds = 73 / 18.20648193359375;
constexpr double spaced = 0.05;
constexpr double spaced_in_alarm = alarm_pass_seconds + 0.15;
constexpr double flood_drain = (type_ahead_keys + 1) * alarm_pass_seconds + 1.0;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_at < m_size; }
    std::uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The lock program's watch loop as the design states it.
class Model {
public:
    explicit Model(std::string password) : m_password(std::move(password)) {}

    bool alarm_holds() const {
        return 3.0f * static_cast<float>(m_password.size()) < static_cast<float>(m_count);
    }
    // Takes one key; true when it unlocks.
    bool take(Keystroke key) {
        if (alarm_holds()) {
            m_alarm_sounded = true;
        }
        ++m_count;
        m_buffer += static_cast<char>(key.character);
        if (key.character == 0) {
            m_buffer += static_cast<char>(key.scan);
        }
        if (m_buffer.size() > 40) {
            m_buffer.clear();
        }
        m_unlocked =
            m_password.empty() ? !m_buffer.empty() : m_buffer.find(m_password) != std::string::npos;
        return m_unlocked;
    }
    bool unlocked() const { return m_unlocked; }
    long count() const { return m_count; }
    // Whether a pass of the watch loop has run with the alarm holding.
    bool alarm_sounded() const { return m_alarm_sounded || (alarm_holds() && !m_unlocked); }

private:
    std::string m_password;
    std::string m_buffer;
    long m_count = 0;
    bool m_unlocked = false;
    bool m_alarm_sounded = false;
};

Keystroke any_key(Input& input) {
    static constexpr std::array<std::uint8_t, 16> extended{0x3B, 0x3C, 0x44, 0x85, 0x86, 0x47,
                                                           0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50,
                                                           0x51, 0x52, 0x53, 0x1E};
    const std::uint8_t choice = input.next();
    const std::uint8_t value = input.next();
    switch (choice % 6) {
    case 0:
    case 1:
        return pc::kit::printable_key(static_cast<char>(0x20 + value % 95));
    case 2:
        return Keystroke{0, extended[value % extended.size()]};
    case 3: {
        static constexpr std::array<Keystroke, 5> editing{
            Keystroke{0x08, 0x0E}, Keystroke{0x0D, 0x1C}, Keystroke{0x1B, 0x01},
            Keystroke{0x09, 0x0F}, Keystroke{0x00, 0x00}};
        return editing[value % editing.size()];
    }
    case 4:
        return Keystroke{value, 0};
    default:
        return Keystroke{value, static_cast<std::uint8_t>(input.next() & 0x7F)};
    }
}

// What the owner types for `password`: each byte as the key whose character
// it is; a NUL byte and the one after it as one extended key.
std::vector<Keystroke> keys_typing(const std::string& password) {
    std::vector<Keystroke> keys;
    for (std::size_t i = 0; i < password.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(password[i]);
        if (byte == 0 && i + 1 < password.size()) {
            keys.push_back(Keystroke{0, static_cast<std::uint8_t>(password[++i])});
        } else {
            keys.push_back(Keystroke{byte, 0});
        }
    }
    return keys;
}

struct Event {
    double at = 0;
    std::vector<Keystroke> keys;
    bool flood = false;
};

long shown_count(const pc::sim::Screen& screen) {
    for (int row = 0; row < 25; ++row) {
        const std::string text = screen.row_text(row);
        if (const auto at = text.find(count_label); at != std::string::npos) {
            return std::atol(text.c_str() + at + count_label.size());
        }
    }
    return 0;
}

bool shows_unlock(const pc::sim::Screen& screen) {
    for (int row = 0; row < 25; ++row) {
        if (screen.row_text(row).find(unlock_message) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    pc::sim::Config config;
    const bool on_command_line = (input.next() & 1) != 0;
    std::string password;
    double lock_screen_at = title_seconds + 0.3;
    bool typed = !on_command_line;
    if (on_command_line) {
        std::string tail(input.next() % 12, '\0');
        for (char& byte : tail) {
            byte = static_cast<char>(input.next());
        }
        config.command_tail = tail;
        const std::size_t first = tail.find_first_not_of(' ');
        password = first == std::string::npos ? std::string() : tail.substr(first);
        if (password.empty()) {
            typed = true;
        } else if (password.size() > 10) {
            typed = true;
            lock_screen_at = title_seconds + too_long_seconds + title_seconds + 0.3;
        }
    }
    if (typed) {
        // Printable, and neither a blank, a comma nor a double quote: line
        // input would take those as the edges of a field.
        password.assign(input.next() % 11, 'x');
        for (char& character : password) {
            std::uint8_t code = static_cast<std::uint8_t>(0x21 + input.next() % 92);
            code = static_cast<std::uint8_t>(code + (code >= 0x22) + (code >= 0x2B));
            character = static_cast<char>(code);
        }
        double at = lock_screen_at;
        for (int entry = 0; entry < 2; ++entry) {
            for (const char character : password) {
                config.keys.push_back({cycles_from_seconds(at), pc::kit::printable_key(character)});
                at += spaced;
            }
            config.keys.push_back({cycles_from_seconds(at), Keystroke{0x0D, 0x1C}});
            at += spaced;
        }
        lock_screen_at = at + 0.3;
    }

    // The events, generated against the model, which keeps 15 keys of the
    // flood; a flood met while the program was between two waits keeps 16,
    // which the second model follows.
    Model model(password);
    Model model_keeping_16(password);
    std::vector<Event> events;
    double at = lock_screen_at;
    std::optional<double> alarm_since;
    std::optional<std::size_t> unlock_event;
    std::size_t flood_size = 0;
    while (input.more() && events.size() < 20 && !unlock_event) {
        const std::uint8_t kind = input.next() % 8;
        Event event;
        event.at = at;
        if (kind == 7 && alarm_since && at - *alarm_since >= 1.0 && flood_size == 0) {
            event.flood = true;
            flood_size = 16 + input.next() % 25;
            for (std::size_t i = 0; i < flood_size; ++i) {
                event.keys.push_back(any_key(input));
            }
        } else if (kind >= 5) {
            event.keys = keys_typing(password);
            if (event.keys.empty()) {
                event.keys.push_back(any_key(input));
            }
        } else {
            event.keys.push_back(any_key(input));
        }
        double key_at = at;
        for (std::size_t i = 0; i < event.keys.size(); ++i) {
            const bool kept = !event.flood || i < type_ahead_keys;
            const bool kept_of_16 = !event.flood || i < type_ahead_keys + 1;
            if (!event.flood) {
                key_at = i == 0 ? at : key_at + (model.alarm_holds() ? spaced_in_alarm : spaced);
            }
            config.keys.push_back({cycles_from_seconds(key_at), event.keys[i]});
            if (kept_of_16 && !model_keeping_16.unlocked()) {
                model_keeping_16.take(event.keys[i]);
            }
            if (kept && !model.unlocked() && model.take(event.keys[i])) {
                unlock_event = events.size();
            }
            if (model.alarm_holds() && !alarm_since) {
                alarm_since = key_at;
            }
        }
        event.at = at;
        events.push_back(std::move(event));
        at = key_at +
             (events.back().flood ? flood_drain : (model.alarm_holds() ? spaced_in_alarm : 0.3));
    }
    if (events.empty()) {
        return 0;
    }
    if (std::getenv("KESTRA_FUZZ_SHOW") != nullptr) {
        for (const Event& event : events) {
            std::fprintf(stderr, "%.3f s: %zu keys%s, first %02X %02X\n", event.at,
                         event.keys.size(), event.flood ? " (flood)" : "", event.keys[0].character,
                         event.keys[0].scan);
        }
    }

    // Before the unlocking event the lock still holds, and just after it the
    // unlock screen shows; without one, the lock screen shows the count.
    double end_at = at + 0.5;
    pc::sim::SimulatedPc machine(config);
    std::optional<std::size_t> before_capture;
    std::optional<std::size_t> after_capture;
    std::size_t captures = 0;
    if (unlock_event) {
        const Event& event = events[*unlock_event];
        machine.capture_at(cycles_from_seconds(event.at) - 1);
        before_capture = captures++;
        const double settle = event.flood
                                  ? flood_drain
                                  : spaced_in_alarm * static_cast<double>(event.keys.size()) + 0.2;
        machine.capture_at(cycles_from_seconds(event.at + settle));
        after_capture = captures++;
        end_at = std::max(end_at, event.at + settle + 0.1);
    }
    machine.capture_at(cycles_from_seconds(end_at));
    const std::size_t end_capture = captures++;
    const pc::sim::RunResult result =
        machine.run([](pc::Machine& m) { run_kestra(m); }, cycles_from_seconds(end_at + 0.1));
    check(machine.captures().size() == captures, "a screen was not captured");

    const std::uint64_t lost = machine.keys_lost();
    const bool kept_16 = flood_size > 0 && lost + type_ahead_keys + 1 == flood_size;
    const bool kept_15 =
        flood_size == 0 ? lost == 0 : (kept_16 || lost + type_ahead_keys == flood_size);
    if (!kept_15) {
        std::fprintf(stderr, "flood of %zu, %llu lost\n", flood_size,
                     static_cast<unsigned long long>(lost));
    }
    check(kept_15, "the type-ahead did not keep 15 keys of the flood");
    const Model& truth = kept_16 ? model_keeping_16 : model;

    const auto& screens = machine.captures();
    if (!kept_16 && unlock_event) {
        check(!shows_unlock(screens[*before_capture]), "unlocked before the password was typed");
        check(shows_unlock(screens[*after_capture]), "the password typed did not unlock");
    } else if (truth.unlocked()) {
        check(shows_unlock(screens[end_capture]), "the password typed did not unlock");
    } else {
        check(result.outcome == pc::sim::Outcome::stopped, "ended without the password");
        check(!shows_unlock(screens[end_capture]), "unlocked without the password");
        check(shown_count(screens[end_capture]) == truth.count(), "a wrong key count");
    }
    bool alarm_tone = false;
    for (const pc::sim::ToneStretch& tone : machine.tones()) {
        alarm_tone = alarm_tone || tone.divisor == 5965;
    }
    check(alarm_tone == truth.alarm_sounded(), "the alarm sounded when it should not, or not");
    return 0;
}
