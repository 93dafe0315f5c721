// The bundle's Turtle descriptions, written from the port table and the
// parameter laws, so that the ranges and defaults a host reads are the
// machine's own steps.
#pragma once

#include <string>

namespace kelbrin::lv2 {

std::string ManifestTtl();
// Both plugins; version is the project's, "major.minor.micro".
std::string PluginsTtl(const std::string& version);
// The factory presets of both plugins.
std::string PresetsTtl();

}  // namespace kelbrin::lv2
