// The job table and the nine launchers, as the routes reach them. Until the
// job table exists no job can start.
#include "http/plugs.h"

namespace tlv::http::plug {

Json job_list_json() { return Json::array(); }
bool job_cancel(const std::string&) { return false; }
bool job_is_running(const std::string&) { return false; }
Json job_launch_export(const std::string&, const std::string&, const std::string&, Clip,
                       const std::string&) {
  return not_yet_reply();
}
Json job_launch_montage(const std::string&, const std::string&, std::vector<Clip>,
                        const std::string&) {
  return not_yet_reply();
}
Json job_launch_ai(const std::string&, const std::string&, const std::string&, Clip) {
  return not_yet_reply();
}
Json job_launch_director(const std::string&, const std::string&, Json) { return not_yet_reply(); }
Json job_launch_director_ai(const std::string&, const std::string&, std::vector<std::string>) {
  return not_yet_reply();
}
Json job_launch_publish(const std::string&, const std::string&, PublishRequest) {
  return not_yet_reply();
}
Json job_launch_rife(const std::string&, const std::string&) { return not_yet_reply(); }
Json job_launch_ffmpeg(const std::string&, const std::string&) { return not_yet_reply(); }
Json job_launch_director_music(const std::string&, const std::string&) { return not_yet_reply(); }

Json not_yet_reply() { return Json{{"ok", false}, {"msg", kNotYet}}; }

}  // namespace tlv::http::plug
