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
  for (;;) {
    const uint8_t op = opcode_at(e, candidate);
    const RegistryEntry& r = e.registry[op];
    // Kinds without a handler have level 0, so they always end the children.
    if (r.level <= level || !r.handler) break;
    e.cursor = candidate;
    e.current_opcode = op;
    const bool envelope_like = r.handler == handle_envelope || r.handler == handle_empty;
    if (!envelope_like && jobs.pending) flush_envelopes(e);
    jobs.deferring = envelope_like;
    r.handler(e);
    candidate = candidate + r.length;
  }
  jobs.deferring = outer;
  if (jobs.pending) flush_envelopes(e);
}

void skip_children(Engine& e) {
  size_t pos = next_record(e, e.cursor);
  for (;;) {
    const uint8_t op = opcode_at(e, pos);
    if (op != kRow && op != kEnvelope && op != kPoint) break;
    e.cursor = pos;
    pos += e.registry[op].length;
  }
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
