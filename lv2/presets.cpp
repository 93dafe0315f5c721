// The factory presets' settings, chosen on the acoustic kit of Debian's
// hydrogen-drumkits (ColomboAcousticDrumkit: kick, snare, low tom and a
// two-bar loop with hats, 48 kHz) by how they move the onsets (the first
// 10 ms of each hit), the body (50..150 ms) and the tail (from 200 ms) against
// Neutral. Only Attack, Sustain, the slow sustain cutoff and the extras move;
// the followers' other times stay at the machine's defaults, so that every
// preset starts from the sound a user already knows.
#include "lv2/presets.h"

namespace kelbrin::lv2 {

// Steps: mastergain, attack, sustain, envfollower, tc1a, tc1r, tc2a, tc2r,
// ra, rr, delay; then mix and detector_hp.
const Preset kPresets[kPresetCount] = {
    {"neutral", "Neutral",
     "Every control at its default: the sound passes unchanged, delayed by the look-ahead. A "
     "starting point.",
     {64, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    // Onsets +3.3 dB (snare), +5.2 dB (kick), +3.1 dB (tom); bodies and tails
    // within 0.1 dB.
    {"punchy-drums", "Punchy drums",
     "Raises the start of every hit by 3 to 5 dB for a punchier kit, leaving the ring and the room "
     "as they are.",
     {64, 112, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    // Snare: onset +2.8 dB, tail -13.2 dB, down 30 dB after 145 ms (235 ms).
    {"tight-snare", "Tight snare",
     "More snap on the hit and a much shorter ring: a dry, tight snare (also tightens toms and "
     "kicks).",
     {64, 100, 20, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    // Onsets -3.8 dB (snare), -4.1 dB (kick), -4.2 dB (tom); tails unchanged.
    {"soft-attack", "Soft attack",
     "Rounds off the start of each hit by about 4 dB: a gentler, less clicky sound with the same "
     "sustain.",
     {64, 34, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    // Tails +6.7 dB (snare), +4.7 dB (kick), +1.8 dB (tom); onsets unchanged.
    {"longer-sustain", "Longer sustain",
     "Brings up what rings on after each hit: more body, ring and room, with the hits as they "
     "were.",
     {64, 64, 110, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    // Tails -10.8 dB (snare), -7.7 dB (kick), -5.3 dB (loop); onsets unchanged.
    {"room-tamer", "Room tamer",
     "Pulls the room's tail down between hits (by 5 to 10 dB) without touching the hits "
     "themselves: a drier kit from roomy recordings.",
     {64, 64, 24, 1, 52, 29, 108, 60, 85, 88, 36}, {100, 0}},
    // Onsets +3.3 dB (snare), +5.9 dB (kick) at half mix; the detector's
    // high-pass at 136 Hz.
    {"parallel-punch", "Parallel punch",
     "The strongest attack mixed in at half with the dry kit, for punch that keeps the natural "
     "body; bass and kick rumble are kept out of the detection (high-pass at 136 Hz).",
     {64, 128, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {50, 60}},
};

}  // namespace kelbrin::lv2
