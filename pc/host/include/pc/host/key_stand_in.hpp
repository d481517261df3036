// What may stand between the keys typed and the program: a program whose
// password the machine holds in another form (kestra's stored password) is
// given a stand-in command tail, and sees each key it takes as the stand-in
// chooses. The machine only asks; what the stand-ins are is the program's.
#pragma once

#include "pc/pc.hpp"

#include <cstdint>
#include <vector>

namespace pc::host {

class KeyStandIn {
public:
    virtual ~KeyStandIn() = default;

    // The command tail the program is to take instead of the one given.
    virtual std::vector<std::uint8_t> stand_in_password() const = 0;

    // What the program sees of `taken`, the next key it takes.
    virtual Keystroke stand_in(Keystroke taken) = 0;
};

} // namespace pc::host
