/*
 * Gives a speaker that drops every change and calls itself "none", whatever context open_speaker
 * is handed.
 */
#include "pc/host/speaker.hpp"

namespace pc::host {

namespace {

class SilentSpeaker final : public Speaker {
public:
    void change(const SpeakerChange&) override {}
    const char* name() const override { return "none"; }
};

} // namespace

std::unique_ptr<Speaker> open_speaker(const SpeakerContext&) {
    return std::make_unique<SilentSpeaker>();
}

} // namespace pc::host
