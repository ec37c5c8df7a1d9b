// The job table and the nine launchers, as the routes reach them. A kind
// whose work is not built yet still registers its job, which then ends with
// "Esta función aún no está disponible".
#include "ai/ai.h"
#include "clips/clips.h"
#include "director/director.h"
#include "export/jobs.h"
#include "ffmpeg/download.h"
#include "http/plugs.h"
#include "publish/publish.h"
#include "jobs/jobs.h"
#include "musica/musica.h"
#include "rife/rife.h"

namespace tlv::http::plug {

// Gives access to the job table and starts the background jobs. A launcher packs what its job
// needs into a work closure and hands that, with key and title, to the jobs function of the same
// name, whose reply goes back unchanged. When the work runs, it receives a string from the job
// table and passes it on to the code that does the job. The argument after the title is the clip
// id for export and AI jobs and absent for the other kinds.
Json job_list_json() { return jobs::job_list_json(); }
bool job_cancel(const std::string& key) { return jobs::job_cancel(key); }
bool job_is_running(const std::string& key) { return jobs::job_is_running(key); }

namespace {
// Returns a copy, not a reference, so that a job can own its record after the Clip is gone. It
// throws std::bad_any_cast when the Clip carries no ClipRecord.
clips::ClipRecord record_copy(const Clip& clip) {
  return std::any_cast<const clips::ClipRecord&>(clip.record);
}
}  // namespace

Json job_launch_export(const std::string& key, const std::string& title, const std::string& clip,
                       Clip data, const std::string& format) {
  // Both captures are copies: the work may run after this function has returned, when a reference
  // to its arguments would dangle.
  auto work = [record = record_copy(data), format](const std::string& job) {
    return exportjob::export_clip_job(job, record, format);
  };
  return jobs::job_launch_export(key, title, clip, std::move(work));
}
Json job_launch_montage(const std::string& key, const std::string& title, std::vector<Clip> data,
                        const std::string& format) {
  std::vector<clips::ClipRecord> records;
  // The records keep the order of the given clips, so montage_job receives them in the order the
  // caller chose.
  for (const Clip& clip : data) records.push_back(record_copy(clip));
  auto work = [records = std::move(records), format](const std::string& job) {
    return exportjob::montage_job(job, records, format);
  };
  return jobs::job_launch_montage(key, title, std::nullopt, std::move(work));
}
Json job_launch_ai(const std::string& key, const std::string& title, const std::string& clip,
                   Clip data) {
  auto work = [record = record_copy(data)](const std::string& job) {
    return ai::clip_analysis_job(job, record);
  };
  return jobs::job_launch_ai(key, title, clip, std::move(work));
}
Json job_launch_director(const std::string& key, const std::string& title, Json recipe) {
  auto work = [recipe = std::move(recipe)](const std::string& job) {
    return director::director_create(job, recipe);
  };
  return jobs::job_launch_director(key, title, std::nullopt, std::move(work));
}
Json job_launch_director_ai(const std::string& key, const std::string& title,
                            std::vector<std::string> ids) {
  // clip_analysis_batch takes the ids first and the job string second, the other way round from
  // clip_analysis_job.
  auto work = [ids = std::move(ids)](const std::string& job) {
    return ai::clip_analysis_batch(ids, job);
  };
  return jobs::job_launch_director_ai(key, title, std::nullopt, std::move(work));
}
Json job_launch_publish(const std::string& key, const std::string& title,
                        PublishRequest request) {
  // Filled by position, so the order must follow the members of PublishJob; two swapped fields of
  // the same type would still compile.
  publish::PublishJob job{request.red,        request.archivo,    request.titulo,
                          request.descripcion, request.privacidad, request.portada};
  // This key is the string that the job table passes in and hides the launcher's parameter of the
  // same name.
  auto work = [job = std::move(job)](const std::string& key) {
    return publish::publish_upload(job, key);
  };
  return jobs::job_launch_publish(key, title, std::nullopt, std::move(work));
}
// The download needs nothing from the request, so the job function is passed directly, without a
// closure.
Json job_launch_rife(const std::string& key, const std::string& title) {
  return jobs::job_launch_rife(key, title, std::nullopt, rife::rife_download_job);
}
Json job_launch_ffmpeg(const std::string& key, const std::string& title) {
  return jobs::job_launch_ffmpeg(key, title, std::nullopt, ffmpeg::ffmpeg_download_job);
}
Json job_launch_director_music(const std::string& key, const std::string& title) {
  return jobs::job_launch_director_music(key, title, std::nullopt, musica::library_listen_job);
}

Json not_yet_reply() { return Json{{"ok", false}, {"msg", kNotYet}}; }

}  // namespace tlv::http::plug
