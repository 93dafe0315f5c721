// ApplyParameters, Reconfigure, ResetState and FormatValue.
#include "dsp/fp_env.h"
#include "dsp/laws.h"
#include "dsp/number_text.h"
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

const char* FormatFixed2(double value, const char* suffix = "") {
  numtext::WriteFixed2(valueText, sizeof valueText, value, suffix);
  return valueText;
}
const char* FormatInteger(int64_t value) {
  numtext::WriteInteger(valueText, sizeof valueText, value);
  return valueText;
}
}  // namespace

// Values far outside a parameter's range are formatted as well; a text that
// does not fit is cut at the buffer's end and always terminated. Integer
// texts are computed in 64 bits, so that no 32-bit value overflows.
const char* FormatValue(int32_t parameterIndex, int32_t value) {
  const AudioFloatEnvironment environment;
  switch (parameterIndex) {
    case kMasterGain: return FormatFixed2((double(value) - 64.0) * 0.375, " dB");
    case kBypass: return value != 0 ? "On" : "Off";
    case kAttack:
    case kSustain: return FormatInteger(int64_t(value) - 64);
    case kEnvFollower: return value != 0 ? "Hilbert" : "Peak";
    case kTC1a:
    case kTC1r: return FormatFixed2(laws::Exponential(1000.0, value));
    case kTC2a:
    case kTC2r: return FormatFixed2(laws::Exponential(100.0, value) * 0.1);
    case kRa:
    case kRr: return FormatFixed2(laws::Exponential(1000.0, value) * 10.0);
    case kDelay: return FormatInteger(int64_t(value) * 4 + 1);
    default: return nullptr;
  }
}

}  // namespace kelbrin
