// The factory presets' settings, chosen on the acoustic kit of Debian's
// hydrogen-drumkits (ColomboAcousticDrumkit: kick, snare, low tom and a
// two-bar loop with hats, 48 kHz) by how they move the onsets (the first
// 10 ms of each hit), the body (50..150 ms) and the tail (from 200 ms) against
// Neutral. Only Attack, Sustain, the slow sustain cutoff and the extras move;
// the followers' other times stay at the machine's defaults, so that every
// preset starts from the sound a user already knows.
#include "lv2/presets.h"

#include <initializer_list>

namespace kelbrin::lv2 {

namespace {

// A preset as every control at its default (the parameter table's) but the
// bytes given, by the parameters' indices (the extras' too).
constexpr Preset Make(const char* slug, const char* label, const char* comment,
                      std::initializer_list<ParameterByte> changes) {
  Preset p = {slug, label, comment, {}, {}};
  for (int k = 0; k < kControlCount; ++k) p.steps[k] = uint8_t(kControls[k].defaultStep);
  for (int k = 0; k < kExtraCount; ++k) p.extraSteps[k] = uint8_t(kExtraControls[k].defaultStep);
  for (const ParameterByte& c : changes) {
    for (int k = 0; k < kControlCount; ++k)
      if (kControls[k].parameter == c.index) p.steps[k] = c.value;
    for (int k = 0; k < kExtraCount; ++k)
      if (kExtraControls[k].parameter == c.index) p.extraSteps[k] = c.value;
  }
  return p;
}

}  // namespace

const Preset kPresets[kPresetCount] = {
    Make("neutral", "Neutral",
         "Every control at its default: the sound passes unchanged, delayed by the look-ahead. A "
         "starting point.",
         {}),
    // Onsets +3.3 dB (snare), +5.2 dB (kick), +3.1 dB (tom); bodies and tails
    // within 0.1 dB.
    Make("punchy-drums", "Punchy drums",
         "Raises the start of every hit by 3 to 5 dB for a punchier kit, leaving the ring and the "
         "room as they are.",
         {{kAttack, 112}}),
    // Snare: onset +2.8 dB, tail -13.2 dB, down 30 dB after 145 ms (235 ms).
    Make("tight-snare", "Tight snare",
         "More snap on the hit and a much shorter ring: a dry, tight snare (also tightens toms and "
         "kicks).",
         {{kAttack, 100}, {kSustain, 20}}),
    // Onsets -3.8 dB (snare), -4.1 dB (kick), -4.2 dB (tom); tails unchanged.
    Make("soft-attack", "Soft attack",
         "Rounds off the start of each hit by about 4 dB: a gentler, less clicky sound with the "
         "same sustain.",
         {{kAttack, 34}}),
    // Tails +6.7 dB (snare), +4.7 dB (kick), +1.8 dB (tom); onsets unchanged.
    Make("longer-sustain", "Longer sustain",
         "Brings up what rings on after each hit: more body, ring and room, with the hits as they "
         "were.",
         {{kSustain, 110}}),
    // Tails -10.8 dB (snare), -7.7 dB (kick), -5.3 dB (loop); onsets unchanged.
    Make("room-tamer", "Room tamer",
         "Pulls the room's tail down between hits (by 5 to 10 dB) without touching the hits "
         "themselves: a drier kit from roomy recordings.",
         {{kSustain, 24}, {kTC2r, 60}}),
    // Onsets +3.3 dB (snare), +5.9 dB (kick) at half mix; the detector's
    // high-pass at 136 Hz.
    Make("parallel-punch", "Parallel punch",
         "The strongest attack mixed in at half with the dry kit, for punch that keeps the natural "
         "body; bass and kick rumble are kept out of the detection (high-pass at 136 Hz).",
         {{kAttack, 128}, {kMix, 50}, {kDetectorHP, 60}}),
};

}  // namespace kelbrin::lv2
