// The director tab: its frame only in this version.
function dirInit() {
  $("#tab-director").innerHTML = soonHtml("El Director IA");
}
function dirPlanShown() { return false; }
function dirJobEnded() {}
function dirRedraw() {}
