// Effects on the montage's time line: where each kill lands after the cuts'
// speed changes, the five effect sounds (made once by ffmpeg and kept), and
// the song placed so that its strongest moment meets a kill.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "base/sweep.h"
#include "director/internal.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;

// A few seconds of sound from a filter graph; a run past this hangs.
constexpr std::chrono::milliseconds kEffectSoundLimit = std::chrono::minutes(2);

// Each row holds a name, a gain, a lead in seconds relative to the kill, and a filter graph that
// generates its own sound, so ffmpeg needs no input file. The whoosh starts 0.5 s early because it
// swells for 0.45 s, which puts its peak about 0.05 s before the kill. Editing a graph changes
// nothing where the WAV was already made, since effect_sound_file returns the existing file.
constexpr EffectSoundSpec kEffectSounds[] = {
    {"explosion", 0.85, -0.02,
     "anoisesrc=d=1.5:c=brown:a=1:r=48000,lowpass=f=650,afade=t=in:d=0.004,afade=t=out:st=0.03:"
     "d=1.45:curve=exp,volume=2.2[a];sine=f=52:d=0.7:r=48000,afade=t=out:st=0.02:d=0.65:curve="
     "exp,volume=1.6[b];anoisesrc=d=0.06:c=white:a=0.8:r=48000,highpass=f=2500,afade=t=out:d="
     "0.06[c];[a][b][c]amix=inputs=3:normalize=0,aecho=0.8:0.5:45:0.3,alimiter=limit=0.89,"
     "aformat=sample_rates=48000:channel_layouts=stereo"},
    {"explosion_fuerte", 1.0, -0.02,
     "anoisesrc=d=2.8:c=brown:a=1:r=48000,lowpass=f=1100,afade=t=in:d=0.004,afade=t=out:st=0.05:"
     "d=2.7:curve=exp,volume=2.6[a];sine=f=38:d=1.3:r=48000,afade=t=out:st=0.03:d=1.25:curve="
     "exp,volume=2[b];anoisesrc=d=0.12:c=white:a=1:r=48000,highpass=f=1800,afade=t=out:d=0.12,"
     "volume=1.4[c];anoisesrc=d=1.6:c=pink:a=0.5:r=48000,bandpass=f=300:w=400,afade=t=out:st="
     "0.2:d=1.4:curve=exp,adelay=120|120[d];[a][b][c][d]amix=inputs=4:normalize=0,aecho=0.8:0.6:"
     "70|140:0.35|0.2,alimiter=limit=0.95,aformat=sample_rates=48000:channel_layouts=stereo"},
    {"fuegos", 0.9, 0.15,
     "aevalsrc='0.22*sin(2*PI*(1500*t-900*t*t))*min(1,t*8)':d=0.75:s=48000,afade=t=out:st=0.55:"
     "d=0.2[w];anoisesrc=d=0.35:c=white:a=1:r=48000,lowpass=f=3000,afade=t=out:d=0.35:curve=exp,"
     "adelay=760|760[p1];anoisesrc=d=0.3:c=brown:a=1:r=48000,afade=t=out:d=0.3:curve=exp,volume="
     "2,adelay=780|780[p2];aevalsrc='0.7*(random(0)-0.5)*lt(random(1),0.02)*exp(-t*1.3)':d=2.4:"
     "s=48000,adelay=880|880[cr];anoisesrc=d=0.25:c=white:a=0.8:r=48000,afade=t=out:d=0.25:"
     "curve=exp,adelay=1250|1250[p3];[w][p1][p2][cr][p3]amix=inputs=5:normalize=0,aecho=0.8:0.5:"
     "90:0.3,volume=2,alimiter=limit=0.9,aformat=sample_rates=48000:channel_layouts=stereo"},
    {"whoosh", 0.7, -0.5,
     "anoisesrc=d=0.7:c=pink:a=1:r=48000,highpass=f=500,lowpass=f=5000,afade=t=in:d=0.45:curve="
     "exp,afade=t=out:st=0.45:d=0.25,volume=2.5,alimiter=limit=0.85,aformat=sample_rates=48000:"
     "channel_layouts=stereo"},
    {"golpe", 0.9, -0.02,
     "sine=f=70:d=0.45:r=48000,afade=t=out:st=0.01:d=0.44:curve=exp,volume=2[a];anoisesrc=d=0.03:"
     "c=white:a=1:r=48000,afade=t=out:d=0.03[b];[a][b]amix=inputs=2:normalize=0,alimiter=limit="
     "0.9,aformat=sample_rates=48000:channel_layouts=stereo"},
};

}  // namespace

// The match is exact. The pointer goes into a constant table, so it stays valid for the whole run;
// an unknown name gives null.
const EffectSoundSpec* effect_sound_spec(std::string_view name) {
  for (const EffectSoundSpec& spec : kEffectSounds) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

fs::path effect_sound_folder() { return data_dir() / "sfx"; }

// Turns a second of the clip into a second of the rendered part by adding up the kept stretches,
// each divided by its speed, which must not be zero. With 10 to 14 at speed 1 and 14 to 15 at
// speed 0.5, moment 14.5 gives 4 + 0.5 / 0.5 = 5. A moment before a stretch, or in a gap between
// two, lands on the start of the next one; a moment past the last gives the part's full length.
double part_output_time(std::span<const edit::RenderSegment> segments, double moment) {
  double t = 0;
  for (const edit::RenderSegment& segment : segments) {
    if (segment.b >= moment) return t + std::max(moment - segment.a, 0.0) / segment.velocidad;
    t += (segment.b - segment.a) / segment.velocidad;
  }
  return t;
}

// The times count from the start of this part, not of the montage, because the visuals are drawn
// while the part is rendered alone. Effect sounds use montage times instead.
std::vector<ffmpeg::VideoEffect> part_effects(const PlanSegment& segment) {
  std::vector<ffmpeg::VideoEffect> effects;
  for (const PlanKill& kill : segment.kills) {
    const double t = part_output_time(segment.timeline.tramos, kill.disparo);
    for (const EffectVisual& visual : kill.visuales)
      effects.push_back({visual.nombre, t, visual.fuerte});
  }
  return effects;
}

// Makes the sound on first use and afterwards returns the kept file without needing ffmpeg. An
// unknown name, no ffmpeg or a failed run gives nullopt.
std::optional<fs::path> effect_sound_file(std::string_view name) {
  if (!effect_sound_spec(name)) return std::nullopt;
  const fs::path target = effect_sound_folder() / path_from_utf8(std::string(name) + ".wav");
  std::error_code ec;
  if (fs::exists(target, ec)) return target;
  if (!ffmpeg::ffmpeg_path()) return std::nullopt;
  fs::create_directories(target.parent_path(), ec);
  // ffmpeg writes under a temporary name and the rename comes only after it succeeds; otherwise
  // the exists check above could take a half-written file for a finished sound.
  const fs::path temporary = render_temporary_path(target);
  Result<ffmpeg::ShortOutput> run = ffmpeg::short_run(
      ffmpeg::Tool::ffmpeg,
      {"-hide_banner", "-v", "error", "-y", "-filter_complex",
       std::string(effect_sound_spec(name)->graph), path_to_utf8(temporary)},
      false, kEffectSoundLimit, {});
  if (!run || run->exit_code != 0) {
    fs::remove(temporary, ec);
    return std::nullopt;
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return std::nullopt;
  }
  return target;
}

// kills[i] and moments[i] must describe the same kill; director_create fills both lists in one
// loop. A sound that cannot be found or made is left out, and the others are still placed.
std::vector<ffmpeg::RemixSound> effect_sound_records(std::span<const PlanKill> kills,
                                                     std::span<const KillMoment> moments) {
  std::vector<ffmpeg::RemixSound> sounds;
  for (std::size_t i = 0; i < kills.size() && i < moments.size(); ++i) {
    for (const EffectSound& sound : kills[i].sonidos) {
      const EffectSoundSpec* spec = effect_sound_spec(sound.nombre);
      if (!spec) continue;
      std::optional<fs::path> file = effect_sound_file(sound.nombre);
      if (!file) continue;
      // A lead cannot reach before the montage: a whoosh for a kill at 0.3 s would start at -0.2
      // and is held at 0. A rule volume of 1.5 with its gain of 0.7 gives 1.05.
      sounds.push_back(
          {*file, std::max(moments[i].t + spec->lead, 0.0), sound.volumen * spec->gain});
    }
  }
  return sounds;
}

std::optional<ffmpeg::RemixSong> recipe_music_options(
    const Json& plan, const Json& recipe, std::span<const KillMoment> moments,
    const std::optional<music::SongRecord>& song) {
  if (!song) return std::nullopt;
  const Json& drop_value = json_member_or_null(json_member_or_null(plan, "musica"), "drop");
  const double drop = drop_value.is_number() ? drop_value.get<double>() : 0.0;
  const Json& music = json_member_or_null(recipe, "musica");
  const Json& sync = json_member_or_null(music, "sincronizar");
  const std::string_view how = sync.is_string() ? sync.get_ref<const std::string&>() : "";

  // With "mejor_impacto" and no headshot, the last kill is used, unlike the cover, which falls
  // back to the first. Without kills the moment stays 0, so the drop falls on the montage's start.
  double moment = 0;
  if (how == "mejor_impacto") {
    auto headshot = std::ranges::find_if(moments, [](const KillMoment& m) { return m.headshot; });
    if (headshot != moments.end()) {
      moment = headshot->t;
    } else if (!moments.empty()) {
      moment = moments.back().t;
    }
  } else if (how != "inicio" && !moments.empty()) {
    moment = moments.front().t;
  }
  ffmpeg::RemixSong out;
  out.file = song->path;
  // The drop is a second of the song and the moment a second of the montage; their difference says
  // which has to wait. Drop 30 and moment 8 start the song at its second 22; drop 5 and moment 8
  // give -3, so the song plays from its beginning after a delay of 3 s.
  const double offset = how == "inicio" ? 0.0 : drop - moment;
  if (offset >= 0) {
    out.start = offset;
    out.delay = 0;
  } else {
    out.start = 0;
    out.delay = -offset;
  }
  const Json& volume = json_member_or_null(music, "volumen");
  out.volume = volume.is_number() ? volume.get<double>() : 0.75;
  // The song is raised only when both are explicitly false; an absent member reads as null and
  // does not count. The default 0.75 then becomes 0.9375.
  if (json_member_or_null(recipe, "audio_juego") == false &&
      json_member_or_null(recipe, "voz") == false)
    out.volume *= 1.25;
  return out;
}

}  // namespace tlv::director
