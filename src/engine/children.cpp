// The child dispatcher and the child skip: every device runs its children
// through them, so they are built with each variant's devices.
#include "engine/engine.h"

namespace fx {
FX_ISA_BEGIN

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

FX_ISA_END
}  // namespace fx
