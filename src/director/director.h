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

}  // namespace tlv::director
