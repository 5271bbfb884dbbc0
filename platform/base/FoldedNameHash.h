// A hash of a name as SameName (SameName.h) compares it, for tables of names looked up many times
// (a statement's attributes and parameters, a data set's fields).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// A hash of a name as SameName compares it: ASCII capitals and the second bytes of the Latin-1
// capitals (after 0xC3) fold to small letters, so names that SameName finds equal hash alike.
// Eight bytes at a time: names are looked up on every build and clone of a statement.
inline size_t FoldedNameHash(std::string_view name) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* const data = name.data();
  const size_t size = name.size();
  uint64_t hash = size * kMultiplier;
  for (size_t at = 0; at < size; at += 8) {
    const size_t count = std::min<size_t>(8, size - at);
    // Byte i of the chunk in bits 8i..8i+7, read as one word where the machine allows it: the
    // last chunk of a longer name as the name's last eight bytes, without those already read.
    uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (count == 8) {
        std::memcpy(&word, data + at, 8);
      } else if (size >= 8) {
        std::memcpy(&word, data + size - 8, 8);
        word >>= 8 * (8 - count);
      } else {
        for (size_t i = 0; i < count; ++i)
          word |= uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
      }
    } else {
      for (size_t i = 0; i < count; ++i)
        word |= uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
    }
    if ((word & kHigh) == 0) {
      // ASCII only: the capitals are the bytes from 'A' to 'Z'; each gets its 0x20 bit.
      const uint64_t fromA = word + kOnes * (0x80 - 'A');
      const uint64_t beyondZ = word + kOnes * (0x80 - 'Z' - 1);
      word |= (fromA & ~beyondZ & kHigh) >> 2;
    } else {
      word = 0;
      for (size_t i = 0; i < count; ++i) {
        unsigned x = static_cast<unsigned char>(data[at + i]);
        const unsigned previous = at + i > 0 ? static_cast<unsigned char>(data[at + i - 1]) : 0;
        if (x >= 'A' && x <= 'Z') {
          x += 32;
        } else if (previous == 0xC3 && x >= 0x80 && x <= 0x9E && x != 0x97) {
          x += 0x20;
        }
        word |= uint64_t{x} << (8 * i);
      }
    }
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  return static_cast<size_t>(hash ^ (hash >> 32));
}
