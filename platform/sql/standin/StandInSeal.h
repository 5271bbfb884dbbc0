// The seal of a restore's journal: an HMAC-SHA-256 keyed with the restoring account's name and
// password. A journal is replayed by the next backup or restore only when its seal is right, so
// that a workspace "qm_restore_..." that someone else made, or a journal someone else changed,
// never runs a statement with this account's rights.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// SHA-256 of `data`.
std::array<uint8_t, 32> StandInSha256(std::string_view data);
// HMAC-SHA-256 of `message` under `key`, as 64 lower-case hex digits.
std::string StandInHmacHex(std::string_view key, std::string_view message);
