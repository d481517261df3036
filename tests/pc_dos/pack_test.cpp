// KESTRA.COM as the packer leaves it: the unpacking code, its two words,
// and an LZ4 block that unpacks to exactly the image, with the copy the
// unpacking code makes lying past the image and inside the segment.
#include <lz4.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<char> read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

std::size_t word_at(const std::vector<char>& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
}

TEST(PackedKestraCom, UnpacksToTheImageAndItsCopyFitsTheSegment) {
    const auto unpack = read_file(KESTRA_DOS_DIR "/UNPACK.BIN");
    const auto image = read_file(KESTRA_DOS_DIR "/KESTRA.IMG");
    const auto com = read_file(KESTRA_DOS_DIR "/KESTRA.COM");
    ASSERT_GT(unpack.size(), 4u);
    ASSERT_FALSE(image.empty());
    ASSERT_GT(com.size(), unpack.size());

    // The code as assembled; only its last two words are filled in.
    const std::size_t words = unpack.size() - 4;
    EXPECT_TRUE(std::equal(unpack.begin(), unpack.begin() + static_cast<long>(words), com.begin()));
    const std::size_t packed_bytes = word_at(com, words);
    const std::size_t copy_offset = word_at(com, words + 2);
    ASSERT_EQ(packed_bytes, com.size() - unpack.size());

    std::vector<char> unpacked(image.size() + 1);
    const int unpacked_bytes =
        LZ4_decompress_safe(com.data() + unpack.size(), unpacked.data(),
                            static_cast<int>(packed_bytes), static_cast<int>(unpacked.size()));
    ASSERT_EQ(unpacked_bytes, static_cast<int>(image.size()));
    unpacked.resize(image.size());
    EXPECT_EQ(unpacked, image);

    // The output, written from 100h, never reaches the copy it is read
    // from; the copy and a little stack stay inside the segment.
    EXPECT_EQ(copy_offset % 16, 0u);
    EXPECT_GE(copy_offset, 0x100 + image.size());
    EXPECT_LE(copy_offset + com.size() + 0x100, 0x10000u);
}

} // namespace
