#pragma once

#include <postgres_ext.h>

#include <cstdint>
#include <string>
#include <vector>

// PostgreSQL's binary forms of the values the store sends and reads. Binary
// parameters spare the server parsing text and the store escaping it; a
// batch of scores goes as four arrays, whatever its size.

// Type identifiers of the parameters (PostgreSQL's pg_type OIDs).
struct PgType {
    static constexpr Oid Bytea = 17, Int8 = 20, Int4 = 23, Text = 25;
    static constexpr Oid ByteaArray = 1001, Int4Array = 1007, TextArray = 1009, Int8Array = 1016;
};

// Big-endian, as the server sends and takes them.
std::string BinaryInt4(std::int32_t value);
std::string BinaryInt8(std::int64_t value);
// `bytes` holds at least 4 (or 8) bytes.
std::int32_t ReadInt4(const char* bytes);
std::int64_t ReadInt8(const char* bytes);

// A one-dimensional array without nulls, of elements already in their binary form.
std::string BinaryArray(Oid elementType, const std::vector<std::string>& elements);
