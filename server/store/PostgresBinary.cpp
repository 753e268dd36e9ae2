/*
 * Turns integers and arrays into the byte strings PostgreSQL takes as binary parameters, and reads
 * integers back from result bytes. BinaryArray builds its header and element lengths with
 * BinaryInt4, so byte order is settled in the integer functions alone.
 */
#include "server/store/PostgresBinary.h"

#include <endian.h>

#include <cstring>

std::string BinaryInt4(std::int32_t value)
{
    const std::uint32_t big = htobe32(static_cast<std::uint32_t>(value));
    return std::string(reinterpret_cast<const char*>(&big), sizeof big);
}

std::string BinaryInt8(std::int64_t value)
{
    const std::uint64_t big = htobe64(static_cast<std::uint64_t>(value));
    return std::string(reinterpret_cast<const char*>(&big), sizeof big);
}

std::int32_t ReadInt4(const char* bytes)
{
    // Copied because the bytes need not be aligned for a direct integer read.
    std::uint32_t big;
    std::memcpy(&big, bytes, sizeof big);
    return static_cast<std::int32_t>(be32toh(big));
}

std::int64_t ReadInt8(const char* bytes)
{
    std::uint64_t big;
    std::memcpy(&big, bytes, sizeof big);
    return static_cast<std::int64_t>(be64toh(big));
}

std::string BinaryArray(Oid elementType, const std::vector<std::string>& elements)
{
    // Dimensions, no null bitmap, the element type, then the one dimension's
    // length and lower bound; each element after its length.
    std::string array = BinaryInt4(1) + BinaryInt4(0) +
                        BinaryInt4(static_cast<std::int32_t>(elementType)) +
                        BinaryInt4(static_cast<std::int32_t>(elements.size())) + BinaryInt4(1);
    // Two 8-byte elements give 20 header bytes plus 2 * (4 + 8), 44 in all.
    for (const std::string& element : elements)
        array += BinaryInt4(static_cast<std::int32_t>(element.size())) + element;
    return array;
}
