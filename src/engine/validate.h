// Checks a project stream from outside (a file a user passed on) before any
// walk runs it. The engine trusts its stream: an opcode without a handler, a
// record cut off by the end of the data, a slot or operator index outside its
// range or a table that would overflow takes a handler outside its tables.
// The validator refuses exactly those streams and accepts everything the
// format allows, including streams without start or end marker and master
// chains after the mixer.
//
// What is checked is the record chain that walks can reach: from the first
// byte, record after record by the registry's record lengths, up to the first
// end marker or terminator. That chain is a superset of every walk (later
// walks start at the start marker, which lies on it) and of every child
// dispatch, child skip and point or row scan, none of which passes an end
// marker or a terminator. Bytes after the end marker are never read by the
// engine and are not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fx {

// The most records that work on every tick's frames a stream may hold:
// tracks, patterns, devices, envelopes, modulation records and the mixer
// (rows and points, read by their parent, and the records a walk steps over
// do not count). Every walk runs them all, so this bounds the work of a
// tick; the default song holds 160, and a walk of 4,096 heavy devices takes
// on the order of a tenth of a second.
constexpr long kMaxWorkRecords = 4096;

struct ValidationError {
  size_t offset = 0;    // byte offset of the record at fault (0 for the size)
  uint8_t opcode = 0;   // its opcode
  std::string field;    // the field at fault; empty when the record as a whole is
  // "offset N: <kind> record: <field> = V is outside 0..31"; a stream that is
  // too long or empty as a whole gets a message without offset.
  std::string message;
};

// True if the stream is safe to load and walk. Otherwise false, with *err
// (if given) naming the first fault in stream order.
bool validate_stream(std::span<const uint8_t> bytes, ValidationError* err);

}  // namespace fx
