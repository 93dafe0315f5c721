#include "machine/info.h"

namespace kelbrin {

const ParameterInfo kParameters[kParameterCount] = {
    {2, "MasterGain", "Master Gain", 0, 128, 255, 2, 64},
    {1, "Bypass", "Bypass", 0, 1, 255, 2, 0},
    {2, "Attack", "Attack", 0, 128, 255, 2, 64},
    {2, "Sustain", "Sustain", 0, 128, 255, 2, 64},
    {2, "EnvFollower", "Use Hilbert Transformer", 0, 1, 255, 2, 1},
    {2, "TC1a", "TC1a", 0, 128, 255, 2, 52},
    {2, "TC1r", "TC1r", 0, 128, 255, 2, 29},
    {2, "TC2a", "TC2a", 0, 128, 255, 2, 108},
    {2, "TC2r", "TC2r", 0, 128, 255, 2, 76},
    {2, "Ra", "Ra", 0, 128, 255, 2, 85},
    {2, "Rr", "Rr", 0, 128, 255, 2, 88},
    {2, "Delay", "Delay", 0, 128, 255, 2, 36},
};

namespace {
const ParameterInfo* const kParameterTable[kParameterCount] = {
    &kParameters[0], &kParameters[1], &kParameters[2],  &kParameters[3],
    &kParameters[4], &kParameters[5], &kParameters[6],  &kParameters[7],
    &kParameters[8], &kParameters[9], &kParameters[10], &kParameters[11],
};
}  // namespace

const MachineInfo kMachineInfo = {
    2, 15, 16, 0, 0, kParameterCount, 0, kParameterTable, 0, 0,
    "ov kelbrin2", "kelbrin", "ov kelbrin2 developers",
    "Show analyzer\nAbout ov kelbrin2...", 0,
};

}  // namespace kelbrin
