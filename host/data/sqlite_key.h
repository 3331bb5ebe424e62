#pragma once
// The SQLite table kind's order-preserving key codec. Private to host/data/sqlite*.cpp.
//
// Key encoding: memcmp order of the encodings is the index order of the values.
//   null        0x00
//   number      0x01 + 8 bytes big-endian (int64 with the sign flipped; Double with the
//               usual sign-magnitude flip, -0 folded into +0)
//   text        0x01 + bytes, 0x00 escaped as 0x00 0xFF, then 0x00 0x00
// Every value is self-delimiting, so the encoding of leading key values is a prefix of
// the row's key, which is what a partial key search and range need.

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/data/dataset.h"
#include "host/data/sqlite.h"

namespace zfis::sqlite_table {

// 0x01 and the 8 bytes of u, big-endian, in one append.
inline void PutNumber(std::string& out, std::uint64_t u) {
  char b[9];
  b[0] = '\x01';
  for (int i = 8; i >= 1; --i, u >>= 8) b[i] = static_cast<char>(u & 0xFF);
  out.append(b, sizeof b);
}
inline void EncodeInt(std::string& out, std::int64_t v) {
  PutNumber(out, static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63));
}
inline void EncodeDouble(std::string& out, double d) {
  if (d == 0) d = 0;  // -0 and +0 are equal keys
  std::uint64_t u = std::bit_cast<std::uint64_t>(d);
  u = (u & (std::uint64_t{1} << 63)) ? ~u : (u | (std::uint64_t{1} << 63));
  PutNumber(out, u);
}
inline void EncodeText(std::string& out, const char* p, size_t n) {
  out += '\x01';
  for (const char* z; n > 0 && (z = static_cast<const char*>(std::memchr(p, 0, n))) != nullptr;) {
    const size_t run = static_cast<size_t>(z - p) + 1;  // through the zero byte
    out.append(p, run);
    out += '\xFF';
    p += run;
    n -= run;
  }
  out.append(p, n);
  out.append(2, '\0');
}

// `v` is already of the field's type (ReadColumn / ConvertToFieldType).
inline void EncodeValue(std::string& out, const Variant& v, TFieldType t) {
  if (v.IsNull()) {
    out += '\0';
    return;
  }
  switch (t) {
    case TFieldType::ftString: {
      const std::string s = v.AsString();
      EncodeText(out, s.data(), s.size());
      return;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
    case TFieldType::ftBoolean:
      EncodeInt(out, v.IsBool() ? (v.AsBoolean() ? 1 : 0) : v.AsInt64());
      return;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
      EncodeDouble(out, v.IsDate() ? v.AsDateTime() : v.AsFloat());
      return;
  }
}

// Same bytes as EncodeValue(ReadColumn(...)), without building Variants for the common
// storage classes; the rebuild of a large view spends its time here.
inline void EncodeColumn(std::string& out, sqlite3_stmt* stmt, int col, TFieldType t) {
  const int st = sqlite3_column_type(stmt, col);
  if (st == SQLITE_NULL) {
    out += '\0';
    return;
  }
  switch (t) {
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      if (st == SQLITE_INTEGER) return EncodeInt(out, sqlite3_column_int64(stmt, col));
      break;
    case TFieldType::ftBoolean:
      if (st == SQLITE_INTEGER) return EncodeInt(out, sqlite3_column_int64(stmt, col) != 0 ? 1 : 0);
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftDate:
      if (st == SQLITE_FLOAT || st == SQLITE_INTEGER)
        return EncodeDouble(out, sqlite3_column_double(stmt, col));
      break;
    case TFieldType::ftString:
      if (st == SQLITE_TEXT || st == SQLITE_BLOB) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, col));
        return EncodeText(out, p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
      }
      break;
  }
  EncodeValue(out, sqlite::ReadColumn(stmt, col, t), t);
}

// The end of the encoded value of type `t` that starts at `at`.
inline size_t SkipEncoded(std::string_view k, size_t at, TFieldType t) {
  if (k.at(at) == '\0') return at + 1;
  if (t != TFieldType::ftString) return at + 9;
  for (++at;; ++at) {
    if (k.at(at) != '\0') continue;
    if (k.at(at + 1) == '\0') return at + 2;
    ++at;  // 0x00 0xFF: an escaped zero byte
  }
}

inline std::uint64_t GetU64(std::string_view k, size_t at) {
  if (at + 8 > k.size()) throw std::out_of_range("chave codificada truncada");
  std::uint64_t u = 0;
  for (size_t i = 0; i < 8; ++i) u = (u << 8) | static_cast<unsigned char>(k[at + i]);
  return u;
}

// The number encoded at `at` (not a null): an integer field's, a Double's (a zero as +0).
inline std::int64_t DecodeInt(std::string_view k, size_t at) {
  return static_cast<std::int64_t>(GetU64(k, at + 1) ^ (std::uint64_t{1} << 63));
}
inline double DecodeDouble(std::string_view k, size_t at) {
  std::uint64_t u = GetU64(k, at + 1);
  u = (u & (std::uint64_t{1} << 63)) ? (u & ~(std::uint64_t{1} << 63)) : ~u;
  return std::bit_cast<double>(u);
}
// The text encoded at `at` into `out` ("" for a null); the position after it.
inline size_t DecodeText(std::string_view k, size_t at, std::string& out) {
  out.clear();
  if (k.at(at) == '\0') return at + 1;
  for (++at;;) {
    const size_t z = k.find('\0', at);
    if (z == std::string_view::npos || z + 1 >= k.size())
      throw std::out_of_range("chave codificada truncada");
    out.append(k.data() + at, z - at);
    if (k[z + 1] == '\0') return z + 2;
    out += '\0';  // 0x00 0xFF
    at = z + 2;
  }
}

// Decodes the value of type `t` at `at` into `out` (of the field's type, as ReadColumn gives
// it) and returns the position after it. A Double's zero decodes as +0, which the encoding
// folded -0 into.
inline size_t DecodeEncoded(std::string_view k, size_t at, TFieldType t, Variant& out) {
  if (k.at(at) == '\0') {
    out = Variant();
    return at + 1;
  }
  ++at;
  switch (t) {
    case TFieldType::ftString: {
      std::string s;
      while (true) {
        const char c = k.at(at++);
        if (c != '\0') {
          s += c;
          continue;
        }
        if (k.at(at) == '\0') break;
        s += '\0';  // 0x00 0xFF
        ++at;
      }
      out = Variant(std::move(s));
      return at + 1;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
    case TFieldType::ftBoolean: {
      const auto v = static_cast<std::int64_t>(GetU64(k, at) ^ (std::uint64_t{1} << 63));
      out = t == TFieldType::ftBoolean ? Variant(v != 0) : Variant(v);
      return at + 8;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftDate: {
      std::uint64_t u = GetU64(k, at);
      u = (u & (std::uint64_t{1} << 63)) ? (u & ~(std::uint64_t{1} << 63)) : ~u;
      const double d = std::bit_cast<double>(u);
      out = t == TFieldType::ftDate ? Variant::Date(d) : Variant(d);
      return at + 8;
    }
  }
  return at;
}

// Lexicographic comparison of byte strings (unsigned). Keys are short and share long
// prefixes (the leading fields of a sorted run): eight bytes at a time, without a call.
inline int CompareBytes(const char* a, size_t na, const char* b, size_t nb) {
  size_t n = std::min(na, nb);
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; n > 0; --n, ++a, ++b) {
    if (*a != *b) return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
  }
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

}  // namespace zfis::sqlite_table
