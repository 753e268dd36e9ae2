/*
 * Judges from a file's size and its first 100 bytes whether an SQLite database has been emptied,
 * cut short or overwritten. SqliteFileDamage takes one raw reading and runs its tests in order,
 * the first that fails giving the answer. Header fields are decoded only once all 100 bytes are
 * known to have been read.
 */
#include "server/store/SqliteFileCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace
{

constexpr std::size_t HeaderBytes = 100;
constexpr char Magic[] = "SQLite format 3"; // and its terminating NUL: 16 bytes

// Most significant byte first, at most four bytes: 0x10 0x00 gives 16 * 256 = 4096.
std::uint32_t BigEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

struct RawHeader {
    std::array<unsigned char, HeaderBytes> bytes{};
    std::size_t read = 0;
    off_t fileSize = 0;
};

std::optional<RawHeader> ReadRaw(int file)
{
    RawHeader raw;
    struct stat status = {};
    if (::fstat(file, &status) != 0)
        return std::nullopt;
    // The explicit offset makes repeated checks on one descriptor start at the header again.
    const ssize_t read = ::pread(file, raw.bytes.data(), raw.bytes.size(), 0);
    if (read < 0)
        return std::nullopt;
    raw.read = static_cast<std::size_t>(read);
    raw.fileSize = status.st_size;
    return raw;
}

std::uint32_t PageSizeOf(const RawHeader& raw)
{
    const std::uint32_t size = BigEndian(&raw.bytes[16], 2);
    // 65536 does not fit in two bytes, so the format stores it as 1.
    return size == 1 ? 65536 : size;
}

bool HasMagic(const RawHeader& raw)
{
    return raw.read >= sizeof Magic && std::memcmp(raw.bytes.data(), Magic, sizeof Magic) == 0;
}

} // namespace

std::optional<std::string> SqliteFileDamage(int file, std::uint32_t pageSize)
{
    const std::optional<RawHeader> raw = ReadRaw(file);
    if (!raw)
        return "it cannot be read";
    if (raw->fileSize == 0)
        return "it has been emptied";
    if (raw->read < HeaderBytes)
        return "it has been cut to " + std::to_string(raw->fileSize) + " bytes";
    if (!HasMagic(*raw))
        return "its first bytes are no longer an SQLite header: it has been overwritten";
    if (PageSizeOf(*raw) != pageSize)
        return "its page size has changed from " + std::to_string(pageSize) + " to " +
               std::to_string(PageSizeOf(*raw)) + ": it has been overwritten";
    // The size the header gives is valid while its "valid for" counter
    // matches the change counter (SQLite's file format, offsets 24 and 92).
    const std::uint32_t pages = BigEndian(&raw->bytes[28], 4);
    const bool sizeValid = BigEndian(&raw->bytes[24], 4) == BigEndian(&raw->bytes[92], 4);
    // Cast before multiplying, as a 32-bit product would wrap from 4 GiB on. Ten pages of 4096
    // bytes make 40960: a file of 36864 is reported as cut, a longer one is not.
    const auto expected = static_cast<off_t>(pages) * static_cast<off_t>(pageSize);
    if (sizeValid && raw->fileSize < expected)
        return "it has been cut to " + std::to_string(raw->fileSize) + " bytes, of " +
               std::to_string(expected);
    return std::nullopt;
}
