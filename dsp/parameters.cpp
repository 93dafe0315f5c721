// ApplyParameters, Reconfigure, ResetState and FormatValue.
#include "dsp/fp_env.h"
#include "dsp/laws.h"
#include "dsp/number_text.h"
#include "dsp/parameter_table.h"
#include "dsp/shaper.h"

namespace kelbrin {
namespace {

int32_t ReadRate(HostRate rate) { return rate ? *rate : 44100; }

void SetCutoff(OnePoleSmoother& smoother, double& field, double hz) {
  field = hz;
  smoother.cutoffHz = hz;
  smoother.coef = laws::SmootherCoef(smoother.sampleRate, hz);
}

void SetRelease(PeakFollower& left, PeakFollower& right, double& field, double time,
                int32_t hostRate) {
  field = time;
  const double coef = laws::ReleaseCoef(laws::FollowerTimeConstant(hostRate, time));
  left.releaseCoef = coef;
  right.releaseCoef = coef;
}

void ConfigureFollower(PeakFollower& f, int32_t hostRate, double attackTime, double releaseTime) {
  f.sampleRate = double(hostRate);
  f.attackCoef = laws::AttackCoef(laws::FollowerTimeConstant(hostRate, attackTime));
  f.releaseCoef = laws::ReleaseCoef(laws::FollowerTimeConstant(hostRate, releaseTime));
}

void ConfigureSmoother(OnePoleSmoother& sm, int32_t hostRate, double cutoffHz) {
  sm.sampleRate = double(hostRate);
  sm.cutoffHz = cutoffHz;
  sm.coef = laws::SmootherCoef(sm.sampleRate, cutoffHz);
}

}  // namespace

void ApplyParameters(ShaperState& s, const GlobalValues& values, HostRate rate) {
  const AudioFloatEnvironment environment;
  for (int index = 0; index < kParameterCount; ++index) {
    const int v = values.values[index];
    if (v == kNoValue) continue;
    switch (index) {
      case kMasterGain: s.masterGain = laws::MasterGain(v); break;
      case kBypass: s.bypass = v; break;
      case kAttack: s.attackExponent = laws::AttackExponent(v); break;
      case kSustain: s.sustainExponent = laws::SustainExponent(v); break;
      case kEnvFollower:
        s.hilbertMode = v;
        s.hilbertL.Clear();
        s.hilbertR.Clear();
        break;
      case kTC1a: SetCutoff(s.attackFastSmoother, s.tc1aHz, laws::FastCutoffHz(v)); break;
      case kTC1r: SetCutoff(s.sustainFastSmoother, s.tc1rHz, laws::FastCutoffHz(v)); break;
      case kTC2a: SetCutoff(s.attackSlowSmoother, s.tc2aHz, laws::SlowCutoffHz(v)); break;
      case kTC2r: SetCutoff(s.sustainSlowSmoother, s.tc2rHz, laws::SlowCutoffHz(v)); break;
      case kRa:
        SetRelease(s.attackFollowerL, s.attackFollowerR, s.raTime, laws::ReleaseTime(v),
                   ReadRate(rate));
        break;
      case kRr:
        SetRelease(s.sustainFollowerL, s.sustainFollowerR, s.rrTime, laws::ReleaseTime(v),
                   ReadRate(rate));
        break;
      case kDelay: {
        const int32_t length = laws::DelayLength(ReadRate(rate), v);
        s.monoDelay.length = length;
        s.stereoDelay.length = length;
        break;
      }
      default: break;
    }
  }
}

void Reconfigure(ShaperState& s, HostRate rate) {
  const AudioFloatEnvironment environment;
  const int32_t hostRate = ReadRate(rate);
  ConfigureFollower(s.attackFollowerL, hostRate, s.aaTime, s.raTime);
  ConfigureFollower(s.attackFollowerR, hostRate, s.aaTime, s.raTime);
  ConfigureFollower(s.sustainFollowerL, hostRate, s.arTime, s.rrTime);
  ConfigureFollower(s.sustainFollowerR, hostRate, s.arTime, s.rrTime);
  ConfigureSmoother(s.attackFastSmoother, hostRate, s.tc1aHz);
  ConfigureSmoother(s.sustainFastSmoother, hostRate, s.tc1rHz);
  ConfigureSmoother(s.attackSlowSmoother, hostRate, s.tc2aHz);
  ConfigureSmoother(s.sustainSlowSmoother, hostRate, s.tc2rHz);
  s.monoDelay.length = laws::MonoDelayLength(hostRate);
  ResetState(s);
}

// Clears the running state that a restart of the audio needs cleared. The
// right-channel follower levels and the whole stereo delay are kept: after
// a bypass, the first frames replay what went in before it.
void ResetState(ShaperState& s) {
  s.hilbertL.Clear();
  s.hilbertR.Clear();
  s.attackFollowerL.level = 0.0f;
  s.sustainFollowerL.level = 0.0f;
  s.attackFastSmoother.state = 0.0;
  s.sustainFastSmoother.state = 0.0;
  s.attackSlowSmoother.state = 0.0;
  s.sustainSlowSmoother.state = 0.0;
  for (float& x : s.monoDelay.ring) x = 0.0f;
}

namespace {
// Shared by every machine, as the host expects: a text stays valid until the
// next call that formats a number.
char valueText[16];

// What the texts need of each entry, taken from the table at compile time,
// so that the library holds only these fields of it.
struct TextRecord {
  TextForm text;
  double (*shown)(int v);
  const char* suffix;
  const char* words[2];
};
constexpr std::array<TextRecord, kTableSize> kTexts = [] {
  std::array<TextRecord, kTableSize> texts{};
  for (size_t i = 0; i < texts.size(); ++i) {
    const ParameterRecord& p = kParameterTable[i];
    texts[i] = {p.text, p.shown, p.suffix, {p.words[0], p.words[1]}};
  }
  return texts;
}();
}  // namespace

// Values far outside a parameter's range are formatted as well; a text that
// does not fit is cut at the buffer's end and always terminated. Integer
// texts are whole doubles, exact for every 32-bit value.
const char* FormatParameterText(int32_t tableIndex, int32_t value) {
  if (tableIndex < 0 || tableIndex >= kTableSize) return nullptr;
  const AudioFloatEnvironment environment;
  const TextRecord& p = kTexts[size_t(tableIndex)];
  switch (p.text) {
    case TextForm::kWords: return p.words[value != 0 ? 1 : 0];
    case TextForm::kInteger:
      numtext::WriteInteger(valueText, sizeof valueText, static_cast<int64_t>(p.shown(value)));
      return valueText;
    case TextForm::kOffOrFixed2:
      if (value == 0) return p.words[0];
      [[fallthrough]];
    case TextForm::kFixed2:
      numtext::WriteFixed2(valueText, sizeof valueText, p.shown(value), p.suffix);
      return valueText;
  }
  return nullptr;
}

const char* FormatValue(int32_t parameterIndex, int32_t value) {
  if (parameterIndex < 0 || parameterIndex >= kParameterCount) return nullptr;
  return FormatParameterText(parameterIndex, value);
}

}  // namespace kelbrin
