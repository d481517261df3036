// Keystrokes from the BIOS keyboard buffer, taken without waiting.
//
// Nothing is caught on its way to the buffer and nothing empties it: keys
// typed during a pause, or before a prompt, are read later, oldest first.
#include "internal.hpp"

namespace console {

Text poll_key() {
    auto& machine = detail::machine();
    if (!machine.keystroke_waiting()) {
        return Text();
    }
    const pc::Keystroke key = machine.take_keystroke();
    if (key.character != 0) {
        return Text(TextView(&key.character, 1));
    }
    const std::uint8_t extended[2] = {0, key.scan};
    return Text(TextView(extended, 2));
}

} // namespace console
