// Start-up of the page: handlers, then status, days, clips and the timers.
document.querySelectorAll(".side [data-tab]").forEach(b => b.addEventListener("click", () => gotoTab(b.dataset.tab)));
$("#navHome").addEventListener("click", () => gotoTab("clips"));
$("#navBack").addEventListener("click", goBack);
$("#navRef").addEventListener("click", refreshView);
$("#quitBtn").addEventListener("click", quitApp);
document.querySelectorAll("#chips .chip").forEach(b => b.addEventListener("click", () => {
  FILTER = b.dataset.f;
  document.querySelectorAll("#chips .chip").forEach(x => x.classList.toggle("on", x === b));
  renderList();
}));
$("#dia").addEventListener("change", () => loadClips(false));
$("#orden").addEventListener("change", renderList);
$("#sideUpd").addEventListener("click", AYUDA.sideUpdClick);
bindActions($("#pills"), SHELL_ACTIONS);
bindActions($("#setup"), SHELL_ACTIONS);
$("#pubmodal").addEventListener("click", e => { if (e.target === $("#pubmodal")) $("#pubmodal").classList.remove("on"); });
document.addEventListener("keydown", edKey, true);
document.addEventListener("keyup", edSpaceUp, true);
dlgWatch();
document.addEventListener("keydown", e => {
  if (e.key !== "Escape") return;
  for (const id of ["#pubmodal", "#libmodal", "#credmodal"]) $(id).classList.remove("on");
  $("#donPick").classList.add("hide");
});

setHH();
window.addEventListener("resize", setHH);
setInterval(setHH, 2000);

(async () => {
  await loadState();
  AJUSTES.unstash();
  if (AYUDA.updBusy(S.actualizacion)) AYUDA.updPoll();
  await loadDays();
  await loadClips(false);
  pollJobs();
  setInterval(async () => {
    if (LINK.down) return;
    try {
      await loadState();
      const before = CLIPS.length;
      await loadClips(true);
      if (CLIPS.length !== before) loadDays();
    } catch (e) {
      // The program did not answer; the connection line says so.
    }
  }, 20000);
})();
