#pragma once
// The montage director: a request becomes a recipe, the recipe a plan of
// kills, effects, cuts and music, and the plan one rendered video.
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "jobs/jobs.h"

namespace tlv::director {

// The plan object alone, as the routes answer it.
Json director_plan_route(const Json& recipe);
// A request in words becomes a normalised recipe through the AI.
Result<Json> director_understand(std::string_view request);
// The "director" job: plan, render each cut with its effects, join, mix the
// song and effect sounds, cover, texts and the exported-videos record.
jobs::JobOutcome director_create(const std::string& key, const Json& recipe);
// What a director job of this recipe makes, as the job table tells jobs
// apart: the plan is made from the recipe as normalised (the same plan for
// the same request, however it was written) over the catalogue, and from
// today when its period counts from today. Its shape is the recipe's format.
jobs::JobWhat director_job_what(const Json& recipe);

}  // namespace tlv::director
