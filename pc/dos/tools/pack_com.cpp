// Packs KESTRA.COM: the unpacking code (pc/dos/unpack.S, linked at 100h) followed
// by the program's image compressed as one LZ4 block, at LZ4's highest
// compression. The unpacking code ends in two words this fills in: the
// packed image's length, and the offset the code and the packed image are
// copied to before they unpack, just past the image (paragraph-aligned).
//
// Usage: kestra_dos_pack UNPACK.BIN IMAGE OUTPUT
#include <lz4hc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t load_offset = 0x100;
constexpr std::size_t segment_bytes = 0x10000;

std::vector<char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void put_word(std::vector<char>& bytes, std::size_t at, std::size_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kestra_dos_pack UNPACK.BIN IMAGE OUTPUT\n");
        return 2;
    }
    std::vector<char> unpack = read_file(argv[1]);
    const std::vector<char> image = read_file(argv[2]);
    if (unpack.size() < 4 || image.empty() || image.size() > segment_bytes - load_offset) {
        std::fprintf(stderr, "kestra_dos_pack: %s or %s is not what it should be\n", argv[1],
                     argv[2]);
        return 1;
    }
    std::vector<char> packed(
        static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(image.size()))));
    const int packed_bytes =
        LZ4_compress_HC(image.data(), packed.data(), static_cast<int>(image.size()),
                        static_cast<int>(packed.size()), LZ4HC_CLEVEL_MAX);
    if (packed_bytes <= 0) {
        std::fprintf(stderr, "kestra_dos_pack: LZ4 could not pack %s\n", argv[2]);
        return 1;
    }
    packed.resize(static_cast<std::size_t>(packed_bytes));
    const std::size_t copy_offset = (load_offset + image.size() + 15) / 16 * 16;
    // The copy, and room for the stack above it, must lie inside the segment.
    if (copy_offset + unpack.size() + packed.size() + 0x100 > segment_bytes) {
        std::fprintf(stderr, "kestra_dos_pack: the packed copy of %s does not fit its segment\n",
                     argv[2]);
        return 1;
    }
    put_word(unpack, unpack.size() - 4, packed.size());
    put_word(unpack, unpack.size() - 2, copy_offset);
    std::ofstream out(argv[3], std::ios::binary);
    out.write(unpack.data(), static_cast<std::streamsize>(unpack.size()));
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    return out ? 0 : 1;
}
