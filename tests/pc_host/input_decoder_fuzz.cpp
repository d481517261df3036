// The terminal input decoder against random bytes and random time steps.
// What must hold: every key is one a PC keyboard gives; the keys do not
// depend on how the bytes were split into reads made at the same moment;
// and once its wait has passed, the decoder holds nothing back.
//
// Input: a chunk header byte (low 5 bits: length - 1; high 3 bits: the
// time step before the chunk), then the chunk's bytes, and so on.
#include "pc/host/input_decoder.hpp"
#include "pc/kit/keyboard_layout.hpp"
#include "tests/support/fuzz_check.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using pc::Keystroke;
using pc::host::InputDecoder;
using namespace std::chrono_literals;
using Time = pc::host::MonotonicClock::time_point;

constexpr std::array<std::chrono::milliseconds, 8> time_steps{0ms,  1ms,  5ms,  10ms,
                                                              24ms, 25ms, 26ms, 100ms};

struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::chrono::milliseconds step;
};

// What BIOS function 00h can give for a key of the PC keyboard, from the
// keyboard's own tables rather than the decoder's.
bool pc_keyboard_gives(Keystroke key) {
    const auto scan_of_printable = [](std::uint8_t scan) {
        for (const std::uint8_t printable : pc::kit::printable_scan_codes) {
            if (printable == scan) {
                return true;
            }
        }
        return false;
    };
    const std::uint8_t c = key.character;
    if (c >= 0x20 && c <= 0x7E) {
        return key.scan == pc::kit::printable_scan_codes[c - 0x20];
    }
    if (c != 0 && key.scan == 0) {
        return true; // a character typed by its code, as Alt and the numeric pad give it
    }
    for (const pc::kit::NamedKey& named : pc::kit::named_keys) {
        if (named.key == key) {
            return true;
        }
    }
    if (c >= 1 && c <= 26 && c != 0x08 && c != 0x09 && c != 0x0D) {
        return key.scan == pc::kit::letter_scan_codes[c - 1];
    }
    if (c >= 0x1C && c <= 0x1F) {
        return scan_of_printable(key.scan); // Ctrl with \ ] 6 -
    }
    if (c == 0) {
        // Alt with a key (the digit row 78h to 83h), Shift-Tab, Ctrl-2, the
        // cursor, editing and function keys, and a key with no character
        // (scan code 0, as the BIOS gives Ctrl-Break).
        return key.scan == 0 || scan_of_printable(key.scan) ||
               (key.scan >= 0x78 && key.scan <= 0x83) || key.scan == 0x0F || key.scan == 0x03 ||
               key.scan == 0x01 || key.scan == 0x0E || key.scan == 0x1C;
    }
    return false;
}

std::vector<Chunk> chunks_of(const std::uint8_t* data, std::size_t size) {
    std::vector<Chunk> chunks;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t header = data[at++];
        const std::size_t length = std::min<std::size_t>((header & 0x1F) + 1, size - at);
        chunks.push_back(
            {std::vector<std::uint8_t>(data + at, data + at + length), time_steps[header >> 5]});
        at += length;
    }
    return chunks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kestra::testing::check;
    const std::vector<Chunk> chunks = chunks_of(data, size);
    const Time start{1h};

    // As the bytes come, with time passing between reads.
    std::vector<Keystroke> timed;
    const auto keep_timed = [&](Keystroke key) { timed.push_back(key); };
    {
        InputDecoder decoder;
        Time now = start;
        for (const Chunk& chunk : chunks) {
            now += chunk.step;
            decoder.expire(now, keep_timed);
            decoder.feed(chunk.bytes, now, keep_timed);
            if (const auto deadline = decoder.deadline()) {
                check(!decoder.idle() && *deadline <= now + InputDecoder::escape_wait,
                      "a deadline beyond the escape wait");
            } else {
                check(decoder.idle(), "bytes held back without a deadline");
            }
        }
        decoder.expire(now + InputDecoder::escape_wait, keep_timed);
        check(decoder.idle(), "not idle once the escape wait has passed");
    }
    const auto check_keys = [](const std::vector<Keystroke>& keys) {
        for (const Keystroke key : keys) {
            const bool given = pc_keyboard_gives(key);
            if (!given) {
                std::fprintf(stderr, "key %02X %02X\n", key.character, key.scan);
            }
            check(given, "a key no PC keyboard gives");
        }
    };
    check_keys(timed);

    // The same bytes at one moment: whole, in the chunks, and byte by byte.
    std::vector<std::uint8_t> all;
    for (const Chunk& chunk : chunks) {
        all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    const auto keys_at_once = [&](auto&& feed_all) {
        std::vector<Keystroke> keys;
        const auto keep = [&](Keystroke key) { keys.push_back(key); };
        InputDecoder decoder;
        feed_all(decoder, keep);
        decoder.expire(start + InputDecoder::escape_wait, keep);
        check(decoder.idle(), "not idle once the escape wait has passed");
        return keys;
    };
    const auto whole = keys_at_once(
        [&](InputDecoder& decoder, const auto& keep) { decoder.feed(all, start, keep); });
    const auto in_chunks = keys_at_once([&](InputDecoder& decoder, const auto& keep) {
        for (const Chunk& chunk : chunks) {
            decoder.feed(chunk.bytes, start, keep);
        }
    });
    const auto byte_by_byte = keys_at_once([&](InputDecoder& decoder, const auto& keep) {
        for (const std::uint8_t byte : all) {
            decoder.feed(std::span<const std::uint8_t>(&byte, 1), start, keep);
        }
    });
    check(in_chunks == whole, "keys differ when the reads are split differently");
    check(byte_by_byte == whole, "keys differ when read byte by byte");
    check_keys(whole);
    return 0;
}
