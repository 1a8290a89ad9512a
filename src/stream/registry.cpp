#include "stream/engine.h"

namespace fx {

namespace {

Handler handler_for(uint8_t opcode) {
  switch (opcode) {
    case kStartMarker: return handle_start_marker;
    case kTempo: return handle_tempo;
    case kTrack: return handle_track;
    case kPattern: return handle_pattern;
    case kEnvelope: return handle_envelope;
    case kOscillator: return handle_oscillator;
    case kMixer: return handle_mixer;
    case kDistortion: return handle_distortion;
    case kChorus: return handle_chorus;
    case kWaveshaper: return handle_waveshaper;
    case kFilter: return handle_filter;
    case kDelay: return handle_delay;
    case kModulation: return handle_modulation;
    default: return handle_empty;
  }
}

}  // namespace

void handle_empty(Engine&) {}

void handle_start_marker(Engine& e) { e.resume_point = e.cursor; }

void build_registry(Engine& e) {
  for (RegistryEntry& r : e.registry) r = RegistryEntry{};
  for (const KindInfo& k : kKinds) {
    RegistryEntry& r = e.registry[k.opcode];
    r.handler = handler_for(k.opcode);
    r.level = k.level;
    r.length = k.field_length;
    r.defers = k.opcode == kEnvelope;
  }
  for (int op = 1; op <= 53; ++op) e.registry[op].length += kRecordTail;
}

void run_children(Engine& e) {
  const size_t parent = e.cursor;
  const int8_t level = e.registry[opcode_at(e, parent)].level;
  size_t candidate = next_record(e, parent);
  // Envelopes may leave their smoothing for later; every other handler sees
  // them finished.
  EnvelopeJobs& jobs = e.envelope_jobs;
  const bool outer = jobs.deferring;
  const uint32_t row_length = e.registry[kRow].length;
  for (;;) {
    const uint8_t op = opcode_at(e, candidate);
    const RegistryEntry& r = e.registry[op];
    // Kinds without a handler have level 0, so they always end the children.
    if (r.level <= level || !r.handler) break;
    e.cursor = candidate;
    e.current_opcode = op;
    if (r.handler == handle_empty) {
      // Nothing to run (the rows of a pattern, the points of an envelope).
      // A row's length is known without the table, so a run of rows steps
      // on without waiting for each one's load.
      candidate += op == kRow ? row_length : r.length;
      continue;
    }
    if (!r.defers && jobs.pending) flush_envelopes(e);
    jobs.deferring = r.defers;
    r.handler(e);
    candidate = candidate + r.length;
  }
  jobs.deferring = outer;
  if (jobs.pending) flush_envelopes(e);
}

void skip_children(Engine& e) {
  size_t pos = next_record(e, e.cursor);
  size_t last = e.cursor;
  const uint32_t row_length = e.registry[kRow].length;
  for (;;) {
    const uint8_t op = opcode_at(e, pos);
    // Rows first: the next position does not wait for this one's length.
    if (op == kRow) {
      last = pos;
      pos += row_length;
      continue;
    }
    if (op != kEnvelope && op != kPoint) break;
    last = pos;
    pos += e.registry[op].length;
  }
  e.cursor = last;
}

std::unique_ptr<Engine> make_engine() {
  auto e = std::make_unique<Engine>();
  build_registry(*e);
  e->slots = std::make_unique<Slot[]>(kSlotCount);
  e->sample_memo.allocate(kSampleMemoTables);
  e->float_memo.allocate(kFloatMemoTables);
  return e;
}

}  // namespace fx
