// The factory presets' settings. Each was chosen on Debian's Hydrogen drum
// kits (hydrogen-drumkits) by its effect on crest factor, onset level and
// decay time; the figures are in the README.
#include "lv2/presets.h"

namespace kelbrin::lv2 {

// Steps: mastergain, attack, sustain, envfollower, tc1a, tc1r, tc2a, tc2r,
// ra, rr, delay; then mix and detector_hp.
const Preset kPresets[kPresetCount] = {
    {"neutral", "Neutral", "Every control at its centre or default: the sound passes unchanged, delayed by the look-ahead.",
     {64, 64, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    {"punchy-drums", "Punchy drums", "Raises every hit's onset for a punchier kit, leaving the tails as they are.",
     {64, 100, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    {"tight-snare", "Tight snare", "More snap on the onset and a much shorter ring: a dry, tight snare.",
     {64, 90, 24, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    {"soft-attack", "Soft attack", "Rounds off the onsets: a gentler, less clicky sound.",
     {64, 30, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    {"longer-sustain", "Longer sustain", "Brings up the decay after each hit: more body and ring.",
     {64, 64, 100, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    {"room-tamer", "Room tamer", "Pulls down the room's reverb tail between hits without touching the onsets.",
     {64, 64, 20, 1, 52, 29, 108, 76, 85, 88, 36}, {100, 0}},
    {"parallel-punch", "Parallel punch", "Strong attack boost mixed in at half, with the kick kept out of the detector.",
     {64, 120, 64, 1, 52, 29, 108, 76, 85, 88, 36}, {50, 60}},
};

}  // namespace kelbrin::lv2
